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
<context>
    <name>FaceMenu</name>
    <message>
        <source>QMenuLanguage</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>QMenuManageRegions</source>
        <translation>Region</translation>
    </message>
    <message>
        <source>QMenuManageFiles</source>
        <translation>Manage Files</translation>
    </message>
    <message>
        <source>QMenuManageDevices</source>
        <translation>Manage Devices</translation>
    </message>
    <message>
        <source>QMenuManageGeneral</source>
        <translation>General Setting</translation>
    </message>
    <message>
        <source>QMenuAbout</source>
        <translation>About</translation>
    </message>
    <message>
        <source>QMenuLogout</source>
        <translation>Logout</translation>
    </message>
</context>
<context>
    <name>MMessageBox</name>
    <message>
        <source>WindowClose</source>
        <translation>CloseWindow</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>RoomListBar</name>
    <message>
        <source>Default Room</source>
        <translation>Default Room</translation>
    </message>
    <message>
        <source>Shared</source>
        <translation>Shared</translation>
    </message>
    <message>
        <source>All Rooms</source>
        <translation>All Rooms</translation>
    </message>
</context>
<context>
    <name>TitleBar</name>
    <message>
        <source>Smart Camera</source>
        <translation>Smart Camera</translation>
    </message>
    <message>
        <source>MinWindow</source>
        <translation>MinWindow</translation>
    </message>
    <message>
        <source>RestoreWindow</source>
        <translation>RestoreWindow</translation>
    </message>
    <message>
        <source>MaxWindow</source>
        <translation>MaxWindow</translation>
    </message>
    <message>
        <source>CloseWindow</source>
        <translation>CloseWindow</translation>
    </message>
</context>
<context>
    <name>ViewModeListWidget</name>
    <message>
        <source>1Window</source>
        <translation>1 View</translation>
    </message>
    <message>
        <source>4Windows</source>
        <translation>4 View</translation>
    </message>
    <message>
        <source>9Windows</source>
        <translation>9 View</translation>
    </message>
    <message>
        <source>6Windows</source>
        <translation>6 View</translation>
    </message>
</context>
</TS>
