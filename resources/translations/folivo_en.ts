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
</TS>
