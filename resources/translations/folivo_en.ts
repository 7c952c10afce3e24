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
</TS>
