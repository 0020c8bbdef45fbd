/*
 * KVO Camera's own CS2 PPCS stand-in: one session carries eight ordered, reliable
 * byte-stream channels between two processes on one machine (loopback TCP).
 * Declares the calls, records and codes that libvask uses; C linkage.
 */
#ifndef KVO_PPCS_API_H
#define KVO_PPCS_API_H

#ifdef __cplusplus
extern "C" {
#endif

#define ERROR_PPCS_SUCCESSFUL                        0
#define ERROR_PPCS_NOT_INITIALIZED                  -1
#define ERROR_PPCS_ALREADY_INITIALIZED              -2
#define ERROR_PPCS_TIME_OUT                         -3
#define ERROR_PPCS_INVALID_ID                       -4
#define ERROR_PPCS_INVALID_PARAMETER                -5
#define ERROR_PPCS_DEVICE_NOT_ONLINE                -6   /* asleep, offline or unknown */
#define ERROR_PPCS_FAIL_TO_RESOLVE_NAME             -7
#define ERROR_PPCS_INVALID_PREFIX                   -8
#define ERROR_PPCS_ID_OUT_OF_DATE                   -9
#define ERROR_PPCS_NO_RELAY_SERVER_AVAILABLE       -10
#define ERROR_PPCS_INVALID_SESSION_HANDLE          -11
#define ERROR_PPCS_SESSION_CLOSED_REMOTE           -12
#define ERROR_PPCS_SESSION_CLOSED_TIMEOUT          -13
#define ERROR_PPCS_SESSION_CLOSED_CALLED           -14
#define ERROR_PPCS_REMOTE_SITE_BUFFER_FULL         -15
#define ERROR_PPCS_USER_LISTEN_BREAK               -16
#define ERROR_PPCS_MAX_SESSION                     -17   /* device busy */
#define ERROR_PPCS_UDP_PORT_BIND_FAILED            -18
#define ERROR_PPCS_USER_CONNECT_BREAK              -19
#define ERROR_PPCS_SESSION_CLOSED_INSUFFICIENT_MEMORY -20
#define ERROR_PPCS_INVALID_APILICENSE              -21

#define PPCS_MAX_CHANNEL 8

/* Session modes: 0 P2P, 1 relay. */
typedef struct {
    int Skt;                      /* not a real socket in this stand-in: -1 */
    char RemoteIP[16];
    unsigned short RemotePort;
    char MyLocalIP[16];
    unsigned short MyLocalPort;
    char MyWanIP[16];
    unsigned short MyWanPort;
    unsigned int ConnectTime;     /* seconds since the session started */
    char DID[24];
    char bCorD;                   /* 0 this side is the client, 1 the device */
    char bMode;                   /* 0 P2P, 1 relay */
} st_PPCS_Session;

typedef struct {
    char bFlagInternet;           /* 1: the network is up */
    char bFlagHostResolved;       /* 1: the server names resolved */
    char bFlagServerHello;        /* 1: a server answered */
    char NAT_Type;                /* 0 unknown .. 4 different WAN addresses */
    char MyLanIP[16];
    char MyWanIP[16];
} st_PPCS_NetInfo;

unsigned int PPCS_GetAPIVersion(void);     /* four bytes, the highest first */
int PPCS_Initialize(const char *Parameter); /* 0, or -2 when done before */
int PPCS_DeInitialize(void);
int PPCS_NetworkDetect(st_PPCS_NetInfo *NetInfo, unsigned short UDP_Port);

/* Client side. */
int PPCS_ConnectByServer(const char *TargetID, char bEnableLanSearch, unsigned short UDP_Port,
                         const char *ServerString);   /* a session handle or a code */
int PPCS_Connect_Break(void);                         /* breaks every connect in progress */

/* Device side. */
int PPCS_Listen(const char *MyID, unsigned int TimeOut_Sec, unsigned short UDP_Port,
                char bEnableInternet, const char *APILicense);
int PPCS_Listen_Break(void);   /* ends the listen running now, or else the next one */
int PPCS_LoginStatus_Check(char *bLoginStatus);

/* Both sides. */
int PPCS_Check(int SessionHandle, st_PPCS_Session *SInfo);
int PPCS_Close(int SessionHandle);        /* sends what is queued, then closes */
int PPCS_ForceClose(int SessionHandle);   /* closes at once; blocked reads return */
/* Bytes accepted (possibly fewer than Size, 0 when the channel is full) or a code. */
int PPCS_Write(int SessionHandle, unsigned char Channel, const char *DataBuf, int DataSizeToWrite);
/* 0 with *DataSize = bytes read (all asked for); -3 on time-out with *DataSize the
 * bytes read so far; another code on error. Timeout in ms. */
int PPCS_Read(int SessionHandle, unsigned char Channel, char *DataBuf, int *DataSize, unsigned int TimeOut_ms);
/* *WriteSize: bytes written on the channel not yet taken by the remote reader;
 * *ReadSize: bytes received on the channel not yet read here. */
int PPCS_Check_Buffer(int SessionHandle, unsigned char Channel, unsigned int *WriteSize, unsigned int *ReadSize);

#ifdef __cplusplus
}
#endif

#endif
