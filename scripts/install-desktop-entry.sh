#!/usr/bin/env bash
# Registers the built Folivo with the desktop for this user: books of every
# format it imports list it under "Open With", and folivo:// links open in it.
# It never makes Folivo the default for a book format (the user's choice);
# only for its own link scheme. Usage: install-desktop-entry.sh PATH-TO-BINARY
set -euo pipefail
binary=$(readlink -f "$1")
apps=${XDG_DATA_HOME:-$HOME/.local/share}/applications
mkdir -p "$apps"
# The Exec value is quoted, with the characters the desktop entry format
# escapes inside quotes.
quoted=$(printf '%s' "$binary" | sed -e 's/\\/\\\\\\\\/g' -e 's/"/\\\\"/g' -e 's/`/\\\\`/g' -e 's/\$/\\\\$/g')
cat > "$apps/folivo.desktop.tmp" <<ENTRY
[Desktop Entry]
Type=Application
Name=Folivo
Comment=Read and discuss your books
Exec="$quoted" %U
Terminal=false
Categories=Office;Viewer;
MimeType=application/epub+zip;application/pdf;application/x-mobipocket-ebook;application/vnd.amazon.ebook;application/x-mobi8-ebook;application/vnd.openxmlformats-officedocument.wordprocessingml.document;text/plain;text/markdown;x-scheme-handler/folivo;
ENTRY
mv "$apps/folivo.desktop.tmp" "$apps/folivo.desktop"
if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$apps" >/dev/null 2>&1 || true
fi
if command -v xdg-mime >/dev/null; then
  xdg-mime default folivo.desktop x-scheme-handler/folivo >/dev/null 2>&1 || true
fi
