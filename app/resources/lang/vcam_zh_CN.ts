<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CommonStringTable</name>
    <message>
        <source>CST_MSGBOX_TITLE_INFO</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>CST_LOGIN_FAILED</source>
        <translation>登录失败，请重试。</translation>
    </message>
</context>
<context>
    <name>KVOChildWindow2</name>
    <message>
        <source>CloseWindow</source>
        <translation>关闭</translation>
    </message>
</context>
</TS>
