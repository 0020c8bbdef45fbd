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
    <name>HouseKeepingTitleBar</name>
    <message>
        <source>CloseWindow</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>HouseKeepingWidget</name>
    <message>
        <source>alarm_type_All events</source>
        <translation>All events</translation>
    </message>
    <message>
        <source>alarm_type_Motion detected</source>
        <translation>Motion detected</translation>
    </message>
    <message>
        <source>alarm_type_Movement detected</source>
        <translation>Person detected</translation>
    </message>
    <message>
        <source>alarm_type_Baby is crying</source>
        <translation>Baby crying</translation>
    </message>
    <message>
        <source>alarm_type_choices face</source>
        <translation>A face is detected</translation>
    </message>
    <message>
        <source>alarm_type_choices known face</source>
        <translation>A known face is detected</translation>
    </message>
    <message>
        <source>alarm_type_choices pet</source>
        <translation>Pet detected</translation>
    </message>
    <message>
        <source>alarm_type_Smart scene trigger</source>
        <translation>Smart scene trigger</translation>
    </message>
    <message>
        <source>alarm_type_Abnormal sound</source>
        <translation>Abnormal sound</translation>
    </message>
    <message>
        <source>alarm_type_Cross</source>
        <translation>Border-crossing event</translation>
    </message>
    <message>
        <source>alarm_type_Enter area</source>
        <translation>Instrusion in key areas</translation>
    </message>
    <message>
        <source>alarm_type_Fence event</source>
        <translation>Fence detecion event</translation>
    </message>
    <message>
        <source>alarm_type_Motion detected show</source>
        <translation>Motion detected</translation>
    </message>
    <message>
        <source>alarm_type_Fence in show</source>
        <translation>Entering fence event detected</translation>
    </message>
    <message>
        <source>alarm_type_Fence out show</source>
        <translation>Leaving fence event detected</translation>
    </message>
    <message>
        <source>alarm_type_Fence pass show</source>
        <translation>Crossing fence event detected</translation>
    </message>
    <message>
        <source>alarm_type_Cross show</source>
        <translation>Border-crossing event</translation>
    </message>
    <message>
        <source>alarm_type_Enter area show</source>
        <translation>Intruder detected in the key area</translation>
    </message>
    <message>
        <source>alarm_type_Movement detected show</source>
        <translation>Person detected</translation>
    </message>
    <message>
        <source>alarm_type_Baby is crying show</source>
        <translation>Baby crying</translation>
    </message>
    <message>
        <source>alarm_type_choices face show</source>
        <translation>A face is detected</translation>
    </message>
    <message>
        <source>alarm_type_choices pet show</source>
        <translation>Pet detected</translation>
    </message>
    <message>
        <source>alarm_type_Smart scene trigger show</source>
        <translation>Smart scene trigger</translation>
    </message>
    <message>
        <source>alarm_type_Abnormal sound show</source>
        <translation>Abnormal sound heard</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>online</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>NothingUnusualDetected</source>
        <translation>Status report:Nothing unusual detected</translation>
    </message>
    <message>
        <source>loading_dialog_tip</source>
        <translation>Loading,please wait...</translation>
    </message>
    <message>
        <source>loading_dialog_tip_ErrorCode</source>
        <translation>Loading failed,ErrorCode:</translation>
    </message>
    <message>
        <source>DownLoad</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>Start Play</source>
        <translation>Start Play</translation>
    </message>
    <message>
        <source>Stop Play</source>
        <translation>Stop Play</translation>
    </message>
    <message>
        <source>AudioOn</source>
        <translation>AudioOn</translation>
    </message>
    <message>
        <source>AudioOff</source>
        <translation>AudioOff</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>FullScreen</translation>
    </message>
    <message>
        <source>ExitFullScreen</source>
        <translation>ExitFullScreen</translation>
    </message>
    <message>
        <source>QLabelSavedTo</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>download_failed_tip</source>
        <translation>Saving the clip failed</translation>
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
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LoadingDialog</name>
    <message>
        <source>loading_dialog_tip</source>
        <translation>Loading,please wait...</translation>
    </message>
    <message>
        <source>loading_dialog_cancel</source>
        <translation>Cancel</translation>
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
    <name>MainWindow</name>
    <message>
        <source>Zoom</source>
        <translation>Zoom</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>current_version:%1, new version:%2, update it?</source>
        <translation>Current version: %1, new version: %2. Update now?</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>Current Version</translation>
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
    <name>StatusInfoFrame</name>
    <message>
        <source>Buffering...</source>
        <translation>Buffering...</translation>
    </message>
</context>
<context>
    <name>TimeDateLineWidget</name>
    <message>
        <source>Live</source>
        <translation>Live</translation>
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
    <name>VideoPlayBackSpeedCombobox</name>
    <message>
        <source>x4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>x16</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>x1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VideoSolutionCombobox</name>
    <message>
        <source>SD</source>
        <translation>SD</translation>
    </message>
    <message>
        <source>HD</source>
        <translation>HD</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Auto</translation>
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
<context>
    <name>VuCameraWidgetUI</name>
    <message>
        <source>online</source>
        <translation>online</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>offline</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>Camera is sleep</source>
        <translation>Camera is sleep</translation>
    </message>
    <message>
        <source>wakeup</source>
        <translation>wakeup</translation>
    </message>
    <message>
        <source>Click to retry</source>
        <translation>Click to retry</translation>
    </message>
    <message>
        <source>Stop Play</source>
        <translation>Stop Play</translation>
    </message>
    <message>
        <source>AudioOn</source>
        <translation>AudioOn</translation>
    </message>
    <message>
        <source>AudioOff</source>
        <translation>AudioOff</translation>
    </message>
    <message>
        <source>QPushButtonScreenshot</source>
        <translation>Screenshot</translation>
    </message>
    <message>
        <source>RecordOn</source>
        <translation>Record On</translation>
    </message>
    <message>
        <source>RecordOff</source>
        <translation>Record Off</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>FullScreen(F11)</translation>
    </message>
    <message>
        <source>ExitFullScreen</source>
        <translation>ExitFullScreen(F11)</translation>
    </message>
    <message>
        <source>house_keeping_btn_</source>
        <translation>Surveillance</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>This device is not supported</source>
        <translation>This device is not supported</translation>
    </message>
    <message>
        <source>net error</source>
        <translation>net error</translation>
    </message>
    <message>
        <source>up to max client to play</source>
        <translation>up to max client to play</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>ptzTip</source>
        <translation>Turning beyond this point is not possible</translation>
    </message>
    <message>
        <source>Pin Code incorrect!</source>
        <translation>Pin Code incorrect</translation>
    </message>
    <message>
        <source>mydevice.tqcamera.device.waring.locked</source>
        <translation>Maximum attempts reached. Device will be locked for one minute, try again later</translation>
    </message>
    <message>
        <source>Reading properties...</source>
        <translation>Reading properties...</translation>
    </message>
    <message>
        <source>Authing pincode...</source>
        <translation>Authing pincode...</translation>
    </message>
    <message>
        <source>Establishing a safe connection...</source>
        <translation>Establishing a safe connection...</translation>
    </message>
    <message>
        <source>Disconnecting...</source>
        <translation>Disconnecting...</translation>
    </message>
    <message>
        <source>Preparing to play...</source>
        <translation>Preparing to play...</translation>
    </message>
    <message>
        <source>Buffering...Please retry later</source>
        <translation>Buffering...Please retry later</translation>
    </message>
    <message>
        <source>QLabelSavedTo</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>QLabelSavedToFail</source>
        <translation>Save failed</translation>
    </message>
</context>
</TS>
