<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>DuplicateImportNotice</name>
    <message numerus="yes">
        <source>Skipped %n duplicate files</source>
        <translation>
            <numerusform>Skipped %n duplicate file</numerusform>
            <numerusform>Skipped %n duplicate files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The other %n files will continue importing.</source>
        <translation>
            <numerusform>The other file will continue importing.</numerusform>
            <numerusform>The other %n files will continue importing.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>folivo::BookListRowMeta</name>
    <message numerus="yes">
        <source>%n min. ago</source>
        <translation>
            <numerusform>%n min. ago</numerusform>
            <numerusform>%n min. ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n minute(s) ago</source>
        <translation>
            <numerusform>%n minute ago</numerusform>
            <numerusform>%n minutes ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hr. ago</source>
        <translation>
            <numerusform>%n hr. ago</numerusform>
            <numerusform>%n hr. ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s) ago</source>
        <translation>
            <numerusform>%n hour ago</numerusform>
            <numerusform>%n hours ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n day(s) ago</source>
        <translation>
            <numerusform>%n day ago</numerusform>
            <numerusform>%n days ago</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>folivo::BookNotificationCoordinator</name>
    <message numerus="yes">
        <source>%n files couldn’t finish reading</source>
        <translation>
            <numerusform>%n file couldn’t finish reading</numerusform>
            <numerusform>%n files couldn’t finish reading</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n files are ready to discuss</source>
        <translation>
            <numerusform>%n file is ready to discuss</numerusform>
            <numerusform>%n files are ready to discuss</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>folivo::CloudSpacePageModel</name>
    <message numerus="yes">
        <source>%n books, %1, will be permanently deleted. This can’t be undone.</source>
        <translation>
            <numerusform>%n book, %1, will be permanently deleted. This can’t be undone.</numerusform>
            <numerusform>%n books, %1, will be permanently deleted. This can’t be undone.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>folivo::EarlierAccountBooksOffer</name>
    <message numerus="yes">
        <source>Books from an earlier account are on this computer (%n book(s)).</source>
        <translation>
            <numerusform>Books from an earlier account are on this computer (%n book).</numerusform>
            <numerusform>Books from an earlier account are on this computer (%n books).</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>folivo::HistoryListModel</name>
    <message numerus="yes">
        <source>%n min. ago</source>
        <translation>
            <numerusform>%n min. ago</numerusform>
            <numerusform>%n min. ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hr. ago</source>
        <translation>
            <numerusform>%n hr. ago</numerusform>
            <numerusform>%n hr. ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n day(s) ago</source>
        <translation>
            <numerusform>%n day ago</numerusform>
            <numerusform>%n days ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n wk. ago</source>
        <translation>
            <numerusform>%n wk. ago</numerusform>
            <numerusform>%n wk. ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n mo. ago</source>
        <translation>
            <numerusform>%n mo. ago</numerusform>
            <numerusform>%n mo. ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n yr. ago</source>
        <translation>
            <numerusform>%n yr. ago</numerusform>
            <numerusform>%n yr. ago</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>folivo::ImportFailureBanner</name>
    <message numerus="yes">
        <source>%n files could not be imported:</source>
        <translation>
            <numerusform>%n file could not be imported:</numerusform>
            <numerusform>%n files could not be imported:</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n import problems:</source>
        <translation>
            <numerusform>%n import problem:</numerusform>
            <numerusform>%n import problems:</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>folivo::LibraryController</name>
    <message numerus="yes">
        <source>Marked %n as read</source>
        <translation>
            <numerusform>Marked %n as read</numerusform>
            <numerusform>Marked %n as read</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Delete these %n files</source>
        <translation>
            <numerusform>Delete this file</numerusform>
            <numerusform>Delete these %n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Failed to export %n files: %1</source>
        <translation>
            <numerusform>Failed to export %n file: %1</numerusform>
            <numerusform>Failed to export %n files: %1</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>folivo::ShareConversationModel</name>
    <message numerus="yes">
        <source>%n Q&amp;A rounds</source>
        <translation>
            <numerusform>%n Q&amp;A round</numerusform>
            <numerusform>%n Q&amp;A rounds</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n new questions added since. The link still shows the %1 from when it was shared.</source>
        <translation>
            <numerusform>%n new question added since. The link still shows the %1 from when it was shared.</numerusform>
            <numerusform>%n new questions added since. The link still shows the %1 from when it was shared.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>folivo::SignedInDevicesModel</name>
    <message numerus="yes">
        <source>%n min. ago</source>
        <translation>
            <numerusform>%n min. ago</numerusform>
            <numerusform>%n min. ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hr. ago</source>
        <translation>
            <numerusform>%n hr. ago</numerusform>
            <numerusform>%n hr. ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n days ago</source>
        <translation>
            <numerusform>%n day ago</numerusform>
            <numerusform>%n days ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n wk. ago</source>
        <translation>
            <numerusform>%n wk. ago</numerusform>
            <numerusform>%n wk. ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n mo. ago</source>
        <translation>
            <numerusform>%n mo. ago</numerusform>
            <numerusform>%n mo. ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n yr. ago</source>
        <translation>
            <numerusform>%n yr. ago</numerusform>
            <numerusform>%n yr. ago</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>folivo::TongduDetailCard</name>
    <message numerus="yes">
        <source>AI has finished reading all %n pages of this file. Discussions are no longer limited to the current page and any chapter can be referenced.</source>
        <translation>
            <numerusform>AI has finished reading the one page of this file. Discussions are no longer limited to the current page and any chapter can be referenced.</numerusform>
            <numerusform>AI has finished reading all %n pages of this file. Discussions are no longer limited to the current page and any chapter can be referenced.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>AI has finished reading all %n pages of this file locally. Discussions are no longer limited to the current page and any chapter can be referenced.</source>
        <translation>
            <numerusform>AI has finished reading the one page of this file locally. Discussions are no longer limited to the current page and any chapter can be referenced.</numerusform>
            <numerusform>AI has finished reading all %n pages of this file locally. Discussions are no longer limited to the current page and any chapter can be referenced.</numerusform>
        </translation>
    </message>
</context>
</TS>
