<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>KVOChildWindow</name>
    <message>
        <source>ChildWindowTitle</source>
        <translation>KVO Camera</translation>
    </message>
    <message>
        <source>KVOChildWindow_QPushButtonOK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>KVOChildWindow_QPushButtonCancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>KVOChildWindow2</name>
    <message>
        <source>CloseWindow</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>ChildWindowTitle</source>
        <translation>KVO Camera</translation>
    </message>
</context>
<context>
    <name>KVOMessageBox</name>
    <message>
        <source>QPushButtonOK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>QPushButtonCancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>QPushButtonClose</source>
        <translation>Close</translation>
    </message>
</context>
</TS>
