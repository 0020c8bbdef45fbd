/*
 * KVO Camera's own TUTK IOTC/AV/RDT stand-in: sessions between processes on one
 * machine over loopback TCP. Declares the calls, records and codes that the program
 * and libvask use; everything here has C linkage.
 *
 * Handles (IOTC session id, AV index, RDT id) are non-negative ints that carry a
 * generation, so a call with a handle of a closed session fails with the "invalid"
 * code instead of reaching a newer session that reuses the slot.
 */
#ifndef KVO_TUTK_API_H
#define KVO_TUTK_API_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- IOTC error codes ---------------------------------------------------- */
#define IOTC_ER_NoERROR                      0
#define IOTC_ER_SERVER_NOT_RESPONSE         -1
#define IOTC_ER_FAIL_RESOLVE_HOSTNAME       -2
#define IOTC_ER_ALREADY_INITIALIZED         -3
#define IOTC_ER_FAIL_CREATE_MUTEX           -4
#define IOTC_ER_FAIL_CREATE_THREAD          -5
#define IOTC_ER_FAIL_CREATE_SOCKET          -6
#define IOTC_ER_FAIL_SOCKET_OPT             -7
#define IOTC_ER_FAIL_SOCKET_BIND            -8
#define IOTC_ER_UNLICENSE                  -10
#define IOTC_ER_LOGIN_ALREADY_CALLED       -11
#define IOTC_ER_NOT_INITIALIZED            -12
#define IOTC_ER_TIMEOUT                    -13
#define IOTC_ER_INVALID_SID                -14
#define IOTC_ER_UNKNOWN_DEVICE             -15
#define IOTC_ER_FAIL_GET_LOCAL_IP          -16
#define IOTC_ER_LISTEN_ALREADY_CALLED      -17
#define IOTC_ER_EXCEED_MAX_SESSION         -18  /* device busy: no free session */
#define IOTC_ER_CAN_NOT_FIND_DEVICE        -19
#define IOTC_ER_SESSION_CLOSE_BY_REMOTE    -22
#define IOTC_ER_REMOTE_TIMEOUT_DISCONNECT  -23
#define IOTC_ER_DEVICE_NOT_LISTENING       -24
#define IOTC_ER_CH_NOT_ON                  -26
#define IOTC_ER_CONNECT_IS_STOPPED         -27  /* IOTC_Connect_Stop_BySID ended the connect */
#define IOTC_ER_NO_SERVER_LIST             -32
#define IOTC_ER_DEVICE_MULTI_LOGIN         -33
#define IOTC_ER_INVALID_ARG                -46
#define IOTC_ER_LISTEN_EXITED              -39  /* IOTC_Listen_Exit ended the listen */
#define IOTC_ER_NOT_ENOUGH_MEMORY          -58
#define IOTC_ER_DEVICE_IS_SLEEP            -64
#define IOTC_ER_DEVICE_OFFLINE             -90

/* Session modes reported by IOTC_Session_Check. */
#define IOTC_MODE_P2P    0
#define IOTC_MODE_RELAY  1
#define IOTC_MODE_LAN    2

/* Login-info bits (IOTC_Get_Login_Info and its callback). */
#define IOTC_LOGIN_INFO_SERVER_REACHED  0x01
#define IOTC_LOGIN_INFO_LOGGED_IN       0x04

#define IOTC_MAX_CHANNEL 32   /* IOTC channels 0..31 per session */

struct st_SInfo {
    unsigned char Mode;          /* 0 P2P, 1 relay, 2 LAN */
    char CorD;                   /* 0 this side is the client, 1 the device */
    char UID[21];                /* the device id (NUL-terminated, cut to 20) */
    char RemoteIP[17];
    unsigned short RemotePort;
    unsigned int TX_Packetcount;
    unsigned int RX_Packetcount;
    unsigned int IOTCVersion;
    unsigned char NatType;
    unsigned char isSecure;
};

typedef void (*loginInfoCB)(unsigned int nLoginInfo);
typedef void (*sessionStatusCB)(int nIOTCSessionID, int nErrorCode);

int  IOTC_Initialize2(unsigned short nUDPPort);
int  IOTC_DeInitialize(void);
void IOTC_Get_Version(unsigned int *pnVersion);
int  IOTC_Set_Max_Session_Number(unsigned int nMaxSessionNum);
int  IOTC_Setup_Session_Alive_Timeout(unsigned int nTimeout);   /* seconds */

/* Client side. */
int  IOTC_Get_SessionID(void);
int  IOTC_Connect_ByUID_Parallel(const char *cszUID, int nSID);   /* nSID or a negative code */
/* Ends the connect of nSID with -27, also one that has not begun yet. */
int  IOTC_Connect_Stop_BySID(int nSID);
int  IOTC_Session_Check(int nSID, struct st_SInfo *psSessionInfo);
int  IOTC_Session_Check_ByCallBackFn(int nSID, sessionStatusCB pfxSessionStatusFn);
int  IOTC_Session_Close(int nSID);
int  IOTC_Session_Get_Free_Channel(int nSID);
int  IOTC_Session_Channel_ON(int nSID, unsigned char nChannelID);
int  IOTC_Session_Channel_OFF(int nSID, unsigned char nChannelID);

/* Device side. */
int  IOTC_Device_Login(const char *cszUID);
int  IOTC_Listen(unsigned int nTimeout);                /* ms; a new session id or a code */
int  IOTC_Listen_Exit(void);   /* listens answer -39 until the next IOTC_Initialize2 or login */
int  IOTC_Get_Login_Info(unsigned int *pnLoginInfo);
void IOTC_Get_Login_Info_ByCallBackFn(loginInfoCB pfxLoginInfoFn);

/* ---- AV error codes ------------------------------------------------------ */
#define AV_ER_NoERROR                        0
#define AV_ER_INVALID_ARG               -20000
#define AV_ER_BUFPARA_MAXSIZE_INSUFF    -20001
#define AV_ER_EXCEED_MAX_CHANNEL        -20002
#define AV_ER_MEM_INSUFF                -20003  /* also: the receive buffer is too small for the frame */
#define AV_ER_FAIL_CREATE_THREAD        -20004
#define AV_ER_EXCEED_MAX_ALARM          -20005
#define AV_ER_EXCEED_MAX_SIZE           -20006  /* the send buffer cannot take the frame */
#define AV_ER_SERV_NO_RESPONSE          -20007
#define AV_ER_CLIENT_NO_AVLOGIN         -20008
#define AV_ER_WRONG_VIEWACCorPWD        -20009
#define AV_ER_INVALID_SID               -20010  /* AV index unknown or already stopped */
#define AV_ER_TIMEOUT                   -20011
#define AV_ER_DATA_NOREADY              -20012  /* nothing to receive right now */
#define AV_ER_INCOMPLETE_FRAME          -20013
#define AV_ER_LOSED_THIS_FRAME          -20014  /* a frame was dropped before this call */
#define AV_ER_SESSION_CLOSE_BY_REMOTE   -20015
#define AV_ER_REMOTE_TIMEOUT_DISCONNECT -20016
#define AV_ER_SERVER_EXIT               -20017  /* avServStart3 ended by avServStop/avServExit */
#define AV_ER_CLIENT_EXIT               -20018
#define AV_ER_NOT_INITIALIZED           -20019
#define AV_ER_CLIENT_NOT_SUPPORT        -20020
#define AV_ER_SENDIOCTRL_ALREADY_CALLED -20021
#define AV_ER_SENDIOCTRL_EXIT           -20022
#define AV_ER_IOTC_SESSION_CLOSED       -20023  /* the IOTC session was closed on this side */
#define AV_ER_IOTC_DEINITIALIZED        -20024
#define AV_ER_LOCAL_EXIT                -20025
#define AV_ER_NO_PERMISSION             -20026
#define AV_ER_IOTC_CHANNEL_IN_USED      -20027  /* that IOTC channel is taken: try the next */
#define AV_ER_ALREADY_INITIALIZED       -20031
#define AV_ER_FRAME_TOO_LARGE           -20032

/* avServStart3 account check: return 1 to accept the account, 0 to refuse it. */
typedef int (*authFn)(const char *viewAcc, const char *viewPwd);

int  avInitialize(int nMaxChannelNum);          /* the channel count, or -20031 when done before */
int  avDeInitialize(void);
int  avGetAVApiVer(void);
void avClientSetMaxBufSize(unsigned int nMaxBufSizeKB);   /* per-channel receive buffer */

int  avClientStart2(int nIOTCSessionID, const char *cszViewAccount, const char *cszViewPassword,
                    unsigned int nTimeout, unsigned int *pnServType, unsigned char nIOTCChannelID,
                    int *pnResend);                       /* timeout in s; an AV index */
int  avClientStop(int nAVChannelID);
int  avServStart3(int nIOTCSessionID, authFn pfxAuthFn, unsigned int nTimeout,
                  unsigned int nServType, unsigned char nIOTCChannelID, int *pnResend);
int  avServStop(int nAVChannelID);
int  avServExit(int nIOTCSessionID, unsigned char nIOTCChannelID);
int  avServSetResendSize(int nAVChannelID, unsigned int nSizeKB);
int  avServGetResendSize(int nAVChannelID);               /* bytes of the resend buffer */
int  avServGetResendFrmCount(int nAVChannelID);           /* frames held, not yet on the wire */
float avResendBufUsageRate(int nAVChannelID);             /* 0.0 .. 1.0 */
/* which: 0 video, 1 audio, 2 both; timeout in ms */
int  avServResetBuffer(int nAVChannelID, unsigned int which, unsigned int nTimeout);

/* IO-control messages keep their boundaries; timeout in ms (0: -20012 when none). */
int  avSendIOCtrl(int nAVChannelID, unsigned int nIOCtrlType, const char *cabIOCtrlData, int nIOCtrlDataSize);
int  avRecvIOCtrl(int nAVChannelID, unsigned int *pnIOCtrlType, char *abIOCtrlData, int nIOCtrlMaxDataSize,
                  unsigned int nTimeout);

/* Frames carry an info blob of the sender's size (28 or 32 bytes; at most 64). Receives
 * never block: -20012 when no frame waits. */
int  avSendFrameData(int nAVChannelID, const char *cabFrameData, int nFrameDataSize,
                     const void *cabFrameInfo, int nFrameInfoSize);
int  avSendAudioData(int nAVChannelID, const char *cabAudioData, int nAudioDataSize,
                     const void *cabFrameInfo, int nFrameInfoSize);
int  avRecvFrameData(int nAVChannelID, char *abFrameData, int nFrameDataMaxSize,
                     char *abFrameInfo, int nFrameInfoMaxSize, unsigned int *pnFrameIdx);
int  avRecvFrameData2(int nAVChannelID, char *abFrameData, int nFrameDataMaxSize, int *pnActualFrameSize,
                      int *pnExpectedFrameSize, char *abFrameInfo, int nFrameInfoMaxSize,
                      int *pnActualFrameInfoSize, unsigned int *pnFrameIdx);
int  avRecvAudioData(int nAVChannelID, char *abAudioData, int nAudioDataMaxSize,
                     char *abFrameInfo, int nFrameInfoMaxSize, unsigned int *pnFrameIdx);

/* ---- RDT error codes ----------------------------------------------------- */
#define RDT_ER_NoERROR                     0
#define RDT_ER_NOT_INITIALIZED        -10000
#define RDT_ER_ALREADY_INITIALIZED    -10001
#define RDT_ER_EXCEED_MAX_CHANNEL     -10002
#define RDT_ER_MEM_INSUFF             -10003
#define RDT_ER_FAIL_CREATE_THREAD     -10004
#define RDT_ER_FAIL_CREATE_MUTEX      -10005
#define RDT_ER_RDT_DESTROYED          -10006  /* the remote destroyed its end */
#define RDT_ER_TIMEOUT                -10007
#define RDT_ER_INVALID_RDT_ID         -10008
#define RDT_ER_RCV_DATA_END           -10009
#define RDT_ER_REMOTE_ABORT           -10010
#define RDT_ER_LOCAL_ABORT            -10011
#define RDT_ER_CHANNEL_OCCUPIED       -10012  /* that IOTC channel is taken: try the next */
#define RDT_ER_NO_PERMISSION          -10013
#define RDT_ER_INVALID_ARG            -10014
#define RDT_ER_LOCAL_EXIT             -10015  /* RDT_Create_Exit ended the create */
#define RDT_ER_REMOTE_EXIT            -10016
#define RDT_ER_SEND_BUFFER_FULL       -10017

struct st_RDT_Status {
    unsigned short Timeout;
    unsigned short TimeoutThreshold;
    unsigned int BufSizeInSendQueue;   /* bytes written, not yet taken by the remote reader */
    unsigned int BufSizeInRecvQueue;   /* bytes received, not yet read here */
};

int  RDT_Initialize(void);          /* above 0 on success, -10001 when done before */
int  RDT_DeInitialize(void);
int  RDT_GetRDTApiVer(void);
int  RDT_Create(int nIOTCSessionID, int nTimeout, unsigned char nIOTCChannelID);  /* ms; an RDT id */
int  RDT_Create_Exit(int nIOTCSessionID, unsigned char nIOTCChannelID);
int  RDT_Destroy(int nRDTIndex);
int  RDT_Abort(int nRDTIndex);
int  RDT_Write(int nRDTIndex, const char *cabData, int nDataSize);    /* all bytes, or a code */
int  RDT_Read(int nRDTIndex, char *abBuf, int nBufSize, int nTimeout); /* ms; 1..nBufSize bytes */
int  RDT_Status_Check(int nRDTIndex, struct st_RDT_Status *psRDT_Status);

#ifdef __cplusplus
}
#endif

#endif
