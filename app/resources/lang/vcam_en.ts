<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CommonStringTable</name>
    <message>
        <source>CST_MSGBOX_TITLE_INFO</source>
        <translation>Infomation</translation>
    </message>
    <message>
        <source>CST_LOGIN_FAILED</source>
        <translation>Login Failed, Please retry.</translation>
    </message>
</context>
<context>
    <name>KVOChildWindow2</name>
    <message>
        <source>CloseWindow</source>
        <translation>Close</translation>
    </message>
</context>
</TS>
