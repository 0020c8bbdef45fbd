<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CommonStringTable</name>
    <message>
        <source>CST_MSGBOX_TITLE_INFO</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>CST_LOGIN_FAILED</source>
        <translation>Sign-in failed. Please try again.</translation>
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
        <translation>General Settings</translation>
    </message>
    <message>
        <source>QMenuAbout</source>
        <translation>About</translation>
    </message>
    <message>
        <source>QMenuLogout</source>
        <translation>Sign Out</translation>
    </message>
    <message>
        <source>%1(%2)</source>
        <translation>%1 (%2)</translation>
    </message>
</context>
<context>
    <name>FailureText</name>
    <message>
        <source>The cloud did not answer</source>
        <translation>The cloud did not answer</translation>
    </message>
    <message>
        <source>The cloud&apos;s answer could not be used</source>
        <translation>The cloud&apos;s answer could not be used</translation>
    </message>
    <message>
        <source>Access to the camera was refused</source>
        <translation>Access to the camera was refused</translation>
    </message>
    <message>
        <source>The camera could not be reached</source>
        <translation>The camera could not be reached</translation>
    </message>
    <message>
        <source>The camera did not answer</source>
        <translation>The camera did not answer</translation>
    </message>
    <message>
        <source>The camera is busy: too many viewers</source>
        <translation>The camera is busy: too many viewers</translation>
    </message>
    <message>
        <source>The camera is asleep</source>
        <translation>The camera is asleep</translation>
    </message>
    <message>
        <source>The connection to the camera was lost</source>
        <translation>The connection to the camera was lost</translation>
    </message>
    <message>
        <source>This camera&apos;s video cannot be played here</source>
        <translation>This camera&apos;s video cannot be played here</translation>
    </message>
    <message>
        <source>This computer ran out of memory for the video</source>
        <translation>This computer ran out of memory for the video</translation>
    </message>
    <message>
        <source>The camera could not be played</source>
        <translation>The camera could not be played</translation>
    </message>
    <message>
        <source>%1 (code %2)</source>
        <extracomment>%1 is what happened, %2 the number support asks for</extracomment>
        <translation>%1 (code %2)</translation>
    </message>
</context>
<context>
    <name>HouseKeepingTitleBar</name>
    <message>
        <source>CloseWindow</source>
        <translation>Close</translation>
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
        <translation>Intrusion into a key area</translation>
    </message>
    <message>
        <source>alarm_type_Fence event</source>
        <translation>Fence detection event</translation>
    </message>
    <message>
        <source>alarm_type_Motion detected show</source>
        <translation>Motion detected</translation>
    </message>
    <message>
        <source>alarm_type_Fence in show</source>
        <translation>Fence entry detected</translation>
    </message>
    <message>
        <source>alarm_type_Fence out show</source>
        <translation>Fence exit detected</translation>
    </message>
    <message>
        <source>alarm_type_Fence pass show</source>
        <translation>Fence crossing detected</translation>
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
        <translation>Status report: nothing unusual detected</translation>
    </message>
    <message>
        <source>loading_dialog_tip</source>
        <translation>Loading, please wait...</translation>
    </message>
    <message>
        <source>loading_dialog_tip_ErrorCode</source>
        <translation>Loading failed. Error code: </translation>
    </message>
    <message>
        <source>DownLoad</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>Start Play</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>Stop Play</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>AudioOn</source>
        <translation>Sound on</translation>
    </message>
    <message>
        <source>AudioOff</source>
        <translation>Sound off</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>Full screen</translation>
    </message>
    <message>
        <source>ExitFullScreen</source>
        <translation>Exit full screen</translation>
    </message>
    <message>
        <source>QLabelSavedTo</source>
        <translation>Saved to</translation>
    </message>
    <message>
        <source>download_failed_tip</source>
        <translation>Saving the clip failed</translation>
    </message>
    <message>
        <source>Esc or the close button cancels the download</source>
        <translation>Esc or the close button cancels the download</translation>
    </message>
    <message>
        <source>alarm_type_Event show</source>
        <translation>Event</translation>
    </message>
    <message>
        <source>x2</source>
        <translation>x2</translation>
    </message>
    <message>
        <source>x1</source>
        <translation>x1</translation>
    </message>
</context>
<context>
    <name>LoadingDialog</name>
    <message>
        <source>loading_dialog_tip</source>
        <translation>Loading, please wait...</translation>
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
        <translation>Close</translation>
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
        <source>current_version:%1, new version:%2, update it?</source>
        <translation>The current version is %1 and version %2 is available. Update now?</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>Software Update</translation>
    </message>
    <message>
        <source>online</source>
        <translation>online</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>offline</translation>
    </message>
    <message>
        <source>Shared</source>
        <translation>Shared</translation>
    </message>
    <message>
        <source>Default Room</source>
        <translation>Default Room</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>This computer has no credential store (keyring), so the account cannot be remembered: sign in again at each start. The sign-in window keeps your account name.</source>
        <translation>This computer has no credential store (keyring), so the account cannot be remembered: sign in again at each start. The sign-in window keeps your account name.</translation>
    </message>
</context>
<context>
    <name>MainWindowUI</name>
    <message>
        <source>net error,click to retry.</source>
        <translation>Network error. Click to retry.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>no camerar, please goto varnel.</source>
        <translation>No camera yet. Get one at the Zorbix store.</translation>
    </message>
    <message>
        <source>VarnelStore</source>
        <translation>Zorbix Store</translation>
    </message>
    <message>
        <source>Are you sure to close app?</source>
        <translation>Are you sure you want to close the app?</translation>
    </message>
    <message>
        <source>Recording video,Are you sure to close app?</source>
        <translation>A video is being recorded. Are you sure you want to close the app?</translation>
    </message>
    <message>
        <source>Application Quit</source>
        <translation>Close the App</translation>
    </message>
    <message>
        <source>Recording video,Are you sure to quit current account?</source>
        <translation>A video is being recorded. Are you sure you want to sign out?</translation>
    </message>
    <message>
        <source>Are you sure to quit current account?</source>
        <translation>Are you sure you want to sign out?</translation>
    </message>
    <message>
        <source>Account Quit</source>
        <translation>Sign Out</translation>
    </message>
    <message>
        <source>QPushButtonZoom</source>
        <translation>Zoom</translation>
    </message>
    <message>
        <source>KVOToolTipZoomTitle</source>
        <translation>&lt;p style=&quot;color:#ffffff;font-size:13px;font-weight:bold;&quot;&gt;Zoom (Ctrl + mouse wheel)&lt;/p&gt;</translation>
    </message>
    <message>
        <source>KVOToolTipZoomContent</source>
        <translation>&lt;p style=&quot;color:#ffffff;font-size:12px;line-height:20px;&quot;&gt;Zoom the camera pictures in or out; while this button is on, the mouse wheel alone zooms&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>ManageFilesWidget</name>
    <message>
        <source>Manage Region</source>
        <translation>Country and region</translation>
    </message>
    <message>
        <source>Manage Files</source>
        <translation>Manage Files</translation>
    </message>
    <message>
        <source>Manage Devices</source>
        <translation>Manage Devices</translation>
    </message>
    <message>
        <source>Manage General</source>
        <translation>General Settings</translation>
    </message>
    <message>
        <source>Manage About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>Select your country or region</source>
        <translation>Select your country or region</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Current</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>Server doesn&apos;t match</source>
        <translation>This region uses another server</translation>
    </message>
    <message>
        <source>profile.changecountry.loggedin.alert.hasdevice</source>
        <translation>Paired devices won&apos;t play and their data can&apos;t be viewed or deleted. Switch anyway?</translation>
    </message>
    <message>
        <source>Switch country and region?</source>
        <translation>Switch country and region?</translation>
    </message>
    <message>
        <source>File Storage</source>
        <translation>File Storage</translation>
    </message>
    <message>
        <source>Images and videos will be stored here</source>
        <translation>Images and videos will be stored here</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>Change</translation>
    </message>
    <message>
        <source>Open Folder</source>
        <translation>Open Folder</translation>
    </message>
    <message>
        <source>path does not exist</source>
        <translation>The folder does not exist. Do you want to create it?</translation>
    </message>
    <message>
        <source>Manage Devices Tips</source>
        <translation>Device order (click a column header or drag a row to change the order)</translation>
    </message>
    <message>
        <source>Device Name</source>
        <translation>Device Name</translation>
    </message>
    <message>
        <source>Device Id</source>
        <translation>Device ID</translation>
    </message>
    <message>
        <source>Device Status</source>
        <translation>Device Status</translation>
    </message>
    <message>
        <source>Device Room</source>
        <translation>Room</translation>
    </message>
    <message>
        <source>Device Model</source>
        <translation>Device Model</translation>
    </message>
    <message>
        <source>online</source>
        <translation>online</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>offline</translation>
    </message>
    <message>
        <source>Manage Hardware Title</source>
        <translation>Hardware Acceleration</translation>
    </message>
    <message>
        <source>Enable Hardware</source>
        <translation>Enable Hardware Acceleration</translation>
    </message>
    <message>
        <source>Manage Hardware Tips</source>
        <translation>Once enabled, the running speed can be effectively improved. If the picture is blurred or black, turn this feature off. The change takes effect after a restart.</translation>
    </message>
    <message>
        <source>Check Version</source>
        <translation>Check for Updates</translation>
    </message>
    <message>
        <source>Zorbix Store</source>
        <translation>Zorbix Store</translation>
    </message>
    <message>
        <source>about_footer_legal</source>
        <translation>Copyright © 2026 Quenta Optics. All rights reserved.</translation>
    </message>
    <message>
        <source>current_version:%1, new version:%2, update it?</source>
        <translation>The current version is %1 and version %2 is available. Update now?</translation>
    </message>
    <message>
        <source>current_version:%1, already latest</source>
        <translation>Version %1 is the latest version.</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>Software Update</translation>
    </message>
    <message>
        <source>The hardware acceleration setting could not be saved.</source>
        <translation>The hardware acceleration setting could not be saved.</translation>
    </message>
</context>
<context>
    <name>ReplayBackdrop</name>
    <message>
        <source>Last picture %1</source>
        <translation>Last picture %1</translation>
    </message>
</context>
<context>
    <name>ReplayWaitPanel</name>
    <message>
        <source>Retry now</source>
        <translation>Retry now</translation>
    </message>
    <message numerus="yes">
        <source>Trying again in %n s</source>
        <translation>
            <numerusform>Trying again in %n s</numerusform>
            <numerusform>Trying again in %n s</numerusform>
        </translation>
    </message>
    <message>
        <source>Trying again now</source>
        <translation>Trying again now</translation>
    </message>
    <message>
        <source>Trying again every minute</source>
        <translation>Trying again every minute</translation>
    </message>
    <message>
        <source>Retry %1 of %2</source>
        <translation>Retry %1 of %2</translation>
    </message>
    <message numerus="yes">
        <source>Next try in %n s</source>
        <translation>
            <numerusform>Next try in %n s</numerusform>
            <numerusform>Next try in %n s</numerusform>
        </translation>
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
        <translation>Minimize</translation>
    </message>
    <message>
        <source>RestoreWindow</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>MaxWindow</source>
        <translation>Maximize</translation>
    </message>
    <message>
        <source>CloseWindow</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>VideoPlayBackSpeedCombobox</name>
    <message>
        <source>x4</source>
        <translation>x4</translation>
    </message>
    <message>
        <source>x16</source>
        <translation>x16</translation>
    </message>
    <message>
        <source>x1</source>
        <translation>x1</translation>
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
        <translation>1 view</translation>
    </message>
    <message>
        <source>4Windows</source>
        <translation>4 views</translation>
    </message>
    <message>
        <source>9Windows</source>
        <translation>9 views</translation>
    </message>
    <message>
        <source>6Windows</source>
        <translation>6 views</translation>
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
        <translation>The camera is asleep</translation>
    </message>
    <message>
        <source>wakeup</source>
        <translation>Wake up</translation>
    </message>
    <message>
        <source>Click to retry</source>
        <translation>Click to retry</translation>
    </message>
    <message>
        <source>Stop Play</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>AudioOn</source>
        <translation>Sound on</translation>
    </message>
    <message>
        <source>AudioOff</source>
        <translation>Sound off</translation>
    </message>
    <message>
        <source>QPushButtonScreenshot</source>
        <translation>Screenshot</translation>
    </message>
    <message>
        <source>RecordOn</source>
        <translation>Start recording</translation>
    </message>
    <message>
        <source>RecordOff</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>Full screen (F11)</translation>
    </message>
    <message>
        <source>ExitFullScreen</source>
        <translation>Exit full screen (F11)</translation>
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
        <source>ptzTip</source>
        <translation>The camera cannot turn any further this way</translation>
    </message>
    <message>
        <source>Pin Code incorrect!</source>
        <translation>Incorrect PIN code</translation>
    </message>
    <message>
        <source>mydevice.tqcamera.device.waring.locked</source>
        <translation>Too many attempts: the camera is locked for one minute. Try again later.</translation>
    </message>
    <message>
        <source>Reading properties...</source>
        <translation>Reading the camera&apos;s details...</translation>
    </message>
    <message>
        <source>Authing pincode...</source>
        <translation>Checking the PIN...</translation>
    </message>
    <message>
        <source>Establishing a safe connection...</source>
        <translation>Establishing a secure connection...</translation>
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
        <translation>Buffering. Please try again later.</translation>
    </message>
    <message>
        <source>QLabelSavedTo</source>
        <translation>Saved to</translation>
    </message>
    <message>
        <source>QLabelSavedToFail</source>
        <translation>Save failed</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>No sound: this computer has no audio output</source>
        <translation>No sound: this computer has no audio output</translation>
    </message>
    <message>
        <source>QLabelSavedToFailFolder</source>
        <translation>Save failed: the folder cannot be written</translation>
    </message>
    <message>
        <source>QLabelSavedToFailKept</source>
        <translation>Save failed: the first %1 were kept</translation>
    </message>
    <message>
        <source>QLabelSavedToFailDiskFull</source>
        <translation>Nothing could be saved: the disk is full</translation>
    </message>
    <message>
        <source>The cloud asked for a PIN, though the camera list shows none.</source>
        <translation>The cloud asked for a PIN, though the camera list shows none.</translation>
    </message>
    <message numerus="yes">
        <source>Trying again without one in %n s.</source>
        <translation>
            <numerusform>Trying again without one in %n s.</numerusform>
            <numerusform>Trying again without one in %n s.</numerusform>
        </translation>
    </message>
    <message>
        <source>Trying again now.</source>
        <translation>Trying again now.</translation>
    </message>
    <message>
        <source>Enter the camera&apos;s PIN</source>
        <translation>Enter the camera&apos;s PIN</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Try again</translation>
    </message>
    <message>
        <source>Retry %1 of %2</source>
        <translation>Retry %1 of %2</translation>
    </message>
    <message>
        <source>Retry %1</source>
        <translation>Retry %1</translation>
    </message>
</context>
</TS>
