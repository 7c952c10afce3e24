// Compiles the widget tests' shared precompiled header; nothing else.
