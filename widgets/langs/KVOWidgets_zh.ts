<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>KVOChildWindow</name>
    <message>
        <source>ChildWindowTitle</source>
        <translation>KVO 摄像机</translation>
    </message>
    <message>
        <source>KVOChildWindow_QPushButtonOK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>KVOChildWindow_QPushButtonCancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>KVOChildWindow2</name>
    <message>
        <source>CloseWindow</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>ChildWindowTitle</source>
        <translation>KVO 摄像机</translation>
    </message>
</context>
<context>
    <name>KVOMessageBox</name>
    <message>
        <source>QPushButtonOK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>QPushButtonCancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>QPushButtonClose</source>
        <translation>关闭</translation>
    </message>
</context>
</TS>
