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
    <name>FaceMenu</name>
    <message>
        <source>QMenuLanguage</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>QMenuManageRegions</source>
        <translation>地区</translation>
    </message>
    <message>
        <source>QMenuManageFiles</source>
        <translation>文件管理</translation>
    </message>
    <message>
        <source>QMenuManageDevices</source>
        <translation>设备管理</translation>
    </message>
    <message>
        <source>QMenuManageGeneral</source>
        <translation>通用设置</translation>
    </message>
    <message>
        <source>QMenuAbout</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>QMenuLogout</source>
        <translation>退出登录</translation>
    </message>
    <message>
        <source>%1(%2)</source>
        <translation>%1(%2)</translation>
    </message>
</context>
<context>
    <name>FailureText</name>
    <message>
        <source>The cloud did not answer</source>
        <translation>云端没有响应</translation>
    </message>
    <message>
        <source>The cloud&apos;s answer could not be used</source>
        <translation>云端的应答无法使用</translation>
    </message>
    <message>
        <source>Access to the camera was refused</source>
        <translation>访问摄像机被拒绝</translation>
    </message>
    <message>
        <source>The camera could not be reached</source>
        <translation>无法连接到摄像机</translation>
    </message>
    <message>
        <source>The camera did not answer</source>
        <translation>摄像机没有响应</translation>
    </message>
    <message>
        <source>The camera is busy: too many viewers</source>
        <translation>摄像机忙：观看人数已达上限</translation>
    </message>
    <message>
        <source>The camera is asleep</source>
        <translation>摄像机已休眠</translation>
    </message>
    <message>
        <source>The connection to the camera was lost</source>
        <translation>与摄像机的连接已断开</translation>
    </message>
    <message>
        <source>This camera&apos;s video cannot be played here</source>
        <translation>无法在本程序中播放该摄像机的视频</translation>
    </message>
    <message>
        <source>This computer ran out of memory for the video</source>
        <translation>本机内存不足，无法播放视频</translation>
    </message>
    <message>
        <source>The camera could not be played</source>
        <translation>无法播放摄像机</translation>
    </message>
    <message>
        <source>%1 (code %2)</source>
        <extracomment>%1 is what happened, %2 the number support asks for</extracomment>
        <translation>%1（代码 %2）</translation>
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
        <translation>全部事件</translation>
    </message>
    <message>
        <source>alarm_type_Motion detected</source>
        <translation>画面变动</translation>
    </message>
    <message>
        <source>alarm_type_Movement detected</source>
        <translation>有人移动</translation>
    </message>
    <message>
        <source>alarm_type_Baby is crying</source>
        <translation>宝宝哭声</translation>
    </message>
    <message>
        <source>alarm_type_choices face</source>
        <translation>检测到人脸</translation>
    </message>
    <message>
        <source>alarm_type_choices known face</source>
        <translation>检测到熟人</translation>
    </message>
    <message>
        <source>alarm_type_choices pet</source>
        <translation>检测到宠物</translation>
    </message>
    <message>
        <source>alarm_type_Smart scene trigger</source>
        <translation>智能场景触发</translation>
    </message>
    <message>
        <source>alarm_type_Abnormal sound</source>
        <translation>异常声音</translation>
    </message>
    <message>
        <source>alarm_type_Cross</source>
        <translation>越界侦测</translation>
    </message>
    <message>
        <source>alarm_type_Enter area</source>
        <translation>区域入侵</translation>
    </message>
    <message>
        <source>alarm_type_Fence event</source>
        <translation>电子围栏事件</translation>
    </message>
    <message>
        <source>alarm_type_Motion detected show</source>
        <translation>画面变动</translation>
    </message>
    <message>
        <source>alarm_type_Fence in show</source>
        <translation>检测到进入围栏</translation>
    </message>
    <message>
        <source>alarm_type_Fence out show</source>
        <translation>检测到离开围栏</translation>
    </message>
    <message>
        <source>alarm_type_Fence pass show</source>
        <translation>检测到穿越围栏</translation>
    </message>
    <message>
        <source>alarm_type_Cross show</source>
        <translation>越界侦测</translation>
    </message>
    <message>
        <source>alarm_type_Enter area show</source>
        <translation>重点区域有人闯入</translation>
    </message>
    <message>
        <source>alarm_type_Movement detected show</source>
        <translation>有人移动</translation>
    </message>
    <message>
        <source>alarm_type_Baby is crying show</source>
        <translation>宝宝哭声</translation>
    </message>
    <message>
        <source>alarm_type_choices face show</source>
        <translation>检测到人脸</translation>
    </message>
    <message>
        <source>alarm_type_choices pet show</source>
        <translation>检测到宠物</translation>
    </message>
    <message>
        <source>alarm_type_Smart scene trigger show</source>
        <translation>智能场景触发</translation>
    </message>
    <message>
        <source>alarm_type_Abnormal sound show</source>
        <translation>检测到异常声音</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>离线</translation>
    </message>
    <message>
        <source>online</source>
        <translation>在线</translation>
    </message>
    <message>
        <source>NothingUnusualDetected</source>
        <translation>状态报告：未发现异常</translation>
    </message>
    <message>
        <source>loading_dialog_tip</source>
        <translation>加载中,请稍候...</translation>
    </message>
    <message>
        <source>loading_dialog_tip_ErrorCode</source>
        <translation>加载失败,错误码:</translation>
    </message>
    <message>
        <source>DownLoad</source>
        <translation>下载</translation>
    </message>
    <message>
        <source>Start Play</source>
        <translation>开始播放</translation>
    </message>
    <message>
        <source>Stop Play</source>
        <translation>停止播放</translation>
    </message>
    <message>
        <source>AudioOn</source>
        <translation>打开声音</translation>
    </message>
    <message>
        <source>AudioOff</source>
        <translation>关闭声音</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>ExitFullScreen</source>
        <translation>退出全屏</translation>
    </message>
    <message>
        <source>QLabelSavedTo</source>
        <translation>已保存到</translation>
    </message>
    <message>
        <source>download_failed_tip</source>
        <translation>保存视频失败</translation>
    </message>
    <message>
        <source>Esc or the close button cancels the download</source>
        <translation>按 Esc 或关闭按钮可取消下载</translation>
    </message>
    <message>
        <source>alarm_type_Event show</source>
        <translation>事件</translation>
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
        <translation>加载中,请稍候...</translation>
    </message>
    <message>
        <source>loading_dialog_cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>MMessageBox</name>
    <message>
        <source>WindowClose</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>current_version:%1, new version:%2, update it?</source>
        <translation>当前版本：%1，新版本：%2，是否更新？</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>当前版本</translation>
    </message>
    <message>
        <source>online</source>
        <translation>在线</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>离线</translation>
    </message>
    <message>
        <source>Shared</source>
        <translation>共享</translation>
    </message>
    <message>
        <source>Default Room</source>
        <translation>默认房间</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>账号</translation>
    </message>
    <message>
        <source>This computer has no credential store (keyring), so the account cannot be remembered: sign in again at each start. The sign-in window keeps your account name.</source>
        <translation>这台电脑没有凭据存储（密钥环），无法记住账号，每次启动都需要重新登录。登录窗口会记住您的账号名。</translation>
    </message>
</context>
<context>
    <name>MainWindowUI</name>
    <message>
        <source>net error,click to retry.</source>
        <translation>网络错误，请点击重试</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>no camerar, please goto varnel.</source>
        <translation>还没有摄像机，请到 Zorbix 商城选购。</translation>
    </message>
    <message>
        <source>VarnelStore</source>
        <translation>Zorbix商城</translation>
    </message>
    <message>
        <source>Are you sure to close app?</source>
        <translation>确定要关闭应用吗？</translation>
    </message>
    <message>
        <source>Recording video,Are you sure to close app?</source>
        <translation>正在录像，确定要关闭应用吗？</translation>
    </message>
    <message>
        <source>Application Quit</source>
        <translation>退出应用</translation>
    </message>
    <message>
        <source>Recording video,Are you sure to quit current account?</source>
        <translation>正在录像，确定要退出当前账号吗？</translation>
    </message>
    <message>
        <source>Are you sure to quit current account?</source>
        <translation>确定要退出当前账号吗？</translation>
    </message>
    <message>
        <source>Account Quit</source>
        <translation>退出账号</translation>
    </message>
    <message>
        <source>QPushButtonZoom</source>
        <translation>缩放</translation>
    </message>
    <message>
        <source>KVOToolTipZoomTitle</source>
        <translation>&lt;p style=&quot;color:#ffffff;font-size:13px;font-weight:bold;&quot;&gt;缩放（Ctrl/图标+鼠标滚轮）&lt;/p&gt;</translation>
    </message>
    <message>
        <source>KVOToolTipZoomContent</source>
        <translation>&lt;p style=&quot;color:#ffffff;font-size:12px;line-height:20px;&quot;&gt;放大/缩小摄像机画面&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>ManageFilesWidget</name>
    <message>
        <source>Manage Region</source>
        <translation>国家和地区</translation>
    </message>
    <message>
        <source>Manage Files</source>
        <translation>文件管理</translation>
    </message>
    <message>
        <source>Manage Devices</source>
        <translation>设备管理</translation>
    </message>
    <message>
        <source>Manage General</source>
        <translation>通用设置</translation>
    </message>
    <message>
        <source>Manage About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>搜索</translation>
    </message>
    <message>
        <source>Select your country or region</source>
        <translation>选择你的使用国家或地区</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Current</source>
        <translation>当前</translation>
    </message>
    <message>
        <source>Server doesn&apos;t match</source>
        <translation>服务器不匹配</translation>
    </message>
    <message>
        <source>profile.changecountry.loggedin.alert.hasdevice</source>
        <translation>切换服务器后, 在当前服务器中已绑定的设备将无法在客户端中进行播放, 且之前已经产生的设备数据无法查看或删除。仍切换?</translation>
    </message>
    <message>
        <source>Switch country and region?</source>
        <translation>切换国家和地区?</translation>
    </message>
    <message>
        <source>File Storage</source>
        <translation>文件存储</translation>
    </message>
    <message>
        <source>Images and videos will be stored here</source>
        <translation>图片和视频文件均会存放于此</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>更改</translation>
    </message>
    <message>
        <source>Open Folder</source>
        <translation>打开文件夹</translation>
    </message>
    <message>
        <source>path does not exist</source>
        <translation>文件夹不存在,是否创建?</translation>
    </message>
    <message>
        <source>Manage Devices Tips</source>
        <translation>设备排序(点击表头或者鼠标拖动调整设备顺序)</translation>
    </message>
    <message>
        <source>Device Name</source>
        <translation>设备名称</translation>
    </message>
    <message>
        <source>Device Id</source>
        <translation>设备编号</translation>
    </message>
    <message>
        <source>Device Status</source>
        <translation>设备状态</translation>
    </message>
    <message>
        <source>Device Room</source>
        <translation>房间</translation>
    </message>
    <message>
        <source>Device Model</source>
        <translation>设备型号</translation>
    </message>
    <message>
        <source>online</source>
        <translation>在线</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>离线</translation>
    </message>
    <message>
        <source>Manage Hardware Title</source>
        <translation>硬件加速</translation>
    </message>
    <message>
        <source>Enable Hardware</source>
        <translation>启用硬件加速</translation>
    </message>
    <message>
        <source>Manage Hardware Tips</source>
        <translation>开启后,可提升客户端运行效果,若出现黑屏或花屏异常,请关闭此功能(重启生效)</translation>
    </message>
    <message>
        <source>Check Version</source>
        <translation>检测更新</translation>
    </message>
    <message>
        <source>Zorbix Store</source>
        <translation>Zorbix 商城</translation>
    </message>
    <message>
        <source>about_footer_legal</source>
        <translation>Copyright © 2026 Quenta Optics 版权所有</translation>
    </message>
    <message>
        <source>current_version:%1, new version:%2, update it?</source>
        <translation>当前版本号为%1,有新版本%2,是否更新为最新版？</translation>
    </message>
    <message>
        <source>current_version:%1, already latest</source>
        <translation>当前版本为%1, 已经是最新版</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>The hardware acceleration setting could not be saved.</source>
        <translation>硬件加速设置无法保存。</translation>
    </message>
</context>
<context>
    <name>ReplayBackdrop</name>
    <message>
        <source>Last picture %1</source>
        <translation>最后画面 %1</translation>
    </message>
</context>
<context>
    <name>ReplayWaitPanel</name>
    <message>
        <source>Retry now</source>
        <translation>立即重试</translation>
    </message>
    <message numerus="yes">
        <source>Trying again in %n s</source>
        <translation>
            <numerusform>%n 秒后重试</numerusform>
        </translation>
    </message>
    <message>
        <source>Trying again now</source>
        <translation>正在重试</translation>
    </message>
    <message>
        <source>Trying again every minute</source>
        <translation>每分钟重试一次</translation>
    </message>
    <message>
        <source>Retry %1 of %2</source>
        <translation>第 %1/%2 次重试</translation>
    </message>
    <message numerus="yes">
        <source>Next try in %n s</source>
        <translation>
            <numerusform>%n 秒后再试</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>RoomListBar</name>
    <message>
        <source>Default Room</source>
        <translation>默认房间</translation>
    </message>
    <message>
        <source>Shared</source>
        <translation>共享</translation>
    </message>
    <message>
        <source>All Rooms</source>
        <translation>所有房间</translation>
    </message>
</context>
<context>
    <name>StatusInfoFrame</name>
    <message>
        <source>Buffering...</source>
        <translation>缓冲中...</translation>
    </message>
</context>
<context>
    <name>TimeDateLineWidget</name>
    <message>
        <source>Live</source>
        <translation>直播</translation>
    </message>
</context>
<context>
    <name>TitleBar</name>
    <message>
        <source>Smart Camera</source>
        <translation>智能摄像机</translation>
    </message>
    <message>
        <source>MinWindow</source>
        <translation>最小化</translation>
    </message>
    <message>
        <source>RestoreWindow</source>
        <translation>还原</translation>
    </message>
    <message>
        <source>MaxWindow</source>
        <translation>最大化</translation>
    </message>
    <message>
        <source>CloseWindow</source>
        <translation>关闭</translation>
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
        <translation>标清</translation>
    </message>
    <message>
        <source>HD</source>
        <translation>高清</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>自动</translation>
    </message>
</context>
<context>
    <name>ViewModeListWidget</name>
    <message>
        <source>1Window</source>
        <translation>1 画面</translation>
    </message>
    <message>
        <source>4Windows</source>
        <translation>4 画面</translation>
    </message>
    <message>
        <source>9Windows</source>
        <translation>9 画面</translation>
    </message>
    <message>
        <source>6Windows</source>
        <translation>6 画面</translation>
    </message>
</context>
<context>
    <name>VuCameraWidgetUI</name>
    <message>
        <source>online</source>
        <translation>在线</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>离线</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>播放</translation>
    </message>
    <message>
        <source>Camera is sleep</source>
        <translation>摄像机已休眠</translation>
    </message>
    <message>
        <source>wakeup</source>
        <translation>唤醒</translation>
    </message>
    <message>
        <source>Click to retry</source>
        <translation>点击重试</translation>
    </message>
    <message>
        <source>Stop Play</source>
        <translation>停止播放</translation>
    </message>
    <message>
        <source>AudioOn</source>
        <translation>打开声音</translation>
    </message>
    <message>
        <source>AudioOff</source>
        <translation>关闭声音</translation>
    </message>
    <message>
        <source>QPushButtonScreenshot</source>
        <translation>截图</translation>
    </message>
    <message>
        <source>RecordOn</source>
        <translation>开始录像</translation>
    </message>
    <message>
        <source>RecordOff</source>
        <translation>停止录像</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>全屏(F11)</translation>
    </message>
    <message>
        <source>ExitFullScreen</source>
        <translation>退出全屏(F11)</translation>
    </message>
    <message>
        <source>house_keeping_btn_</source>
        <translation>事件记录</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>离线</translation>
    </message>
    <message>
        <source>This device is not supported</source>
        <translation>不支持此设备</translation>
    </message>
    <message>
        <source>ptzTip</source>
        <translation>已转到尽头，无法继续转动</translation>
    </message>
    <message>
        <source>Pin Code incorrect!</source>
        <translation>密码错误</translation>
    </message>
    <message>
        <source>mydevice.tqcamera.device.waring.locked</source>
        <translation>尝试次数过多，设备将锁定一分钟，请稍后再试</translation>
    </message>
    <message>
        <source>Reading properties...</source>
        <translation>正在读取属性...</translation>
    </message>
    <message>
        <source>Authing pincode...</source>
        <translation>正在验证密码...</translation>
    </message>
    <message>
        <source>Establishing a safe connection...</source>
        <translation>正在建立安全连接...</translation>
    </message>
    <message>
        <source>Disconnecting...</source>
        <translation>正在断开连接...</translation>
    </message>
    <message>
        <source>Preparing to play...</source>
        <translation>正在准备播放...</translation>
    </message>
    <message>
        <source>Buffering...Please retry later</source>
        <translation>缓冲中...请稍后重试</translation>
    </message>
    <message>
        <source>QLabelSavedTo</source>
        <translation>已保存到</translation>
    </message>
    <message>
        <source>QLabelSavedToFail</source>
        <translation>保存失败</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>No sound: this computer has no audio output</source>
        <translation>无声音：本机没有音频输出</translation>
    </message>
    <message>
        <source>QLabelSavedToFailFolder</source>
        <translation>保存失败：文件夹无法写入</translation>
    </message>
    <message>
        <source>QLabelSavedToFailKept</source>
        <translation>保存失败：已保留前 %1</translation>
    </message>
    <message>
        <source>QLabelSavedToFailDiskFull</source>
        <translation>未能保存任何内容：磁盘已满</translation>
    </message>
    <message>
        <source>The cloud asked for a PIN, though the camera list shows none.</source>
        <translation>云端要求输入密码，但摄像机列表显示此摄像机没有密码。</translation>
    </message>
    <message numerus="yes">
        <source>Trying again without one in %n s.</source>
        <translation>
            <numerusform>%n 秒后不带密码重试。</numerusform>
        </translation>
    </message>
    <message>
        <source>Trying again now.</source>
        <translation>正在重试。</translation>
    </message>
    <message>
        <source>Enter the camera&apos;s PIN</source>
        <translation>请输入摄像机的密码</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Retry %1 of %2</source>
        <translation>第 %1/%2 次重试</translation>
    </message>
    <message>
        <source>Retry %1</source>
        <translation>第 %1 次重试</translation>
    </message>
</context>
</TS>
