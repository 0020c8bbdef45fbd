/*
 * Test controls of the peer-to-peer stand-ins (tutk_api.h, ppcs_api.h). Every control
 * can be set per process by environment (read once, at the first call into either
 * stand-in) and changed in-process with these functions.
 *
 *   KVO_P2P_DIR         registry of online devices (one file per device id holding its
 *                       loopback port); default $XDG_RUNTIME_DIR/kvo-p2p, else
 *                       $TMPDIR/kvo-p2p-<uid> (/tmp when TMPDIR is unset). A folder that
 *                       is not the user's, or that others can write, is refused.
 *   KVO_P2P_ASLEEP      device ids (comma separated) whose connects fail as asleep
 *   KVO_P2P_OFFLINE     ... as offline
 *   KVO_P2P_BUSY        ... as busy (no free session)
 *   KVO_P2P_FAIL        "function:count:code,..."  the next count calls fail with code
 *   KVO_P2P_DELAY       "function:ms,..."          every call of function waits first
 *   KVO_P2P_READ_LIMIT  most bytes one RDT_Read / PPCS_Read hands over
 *   KVO_P2P_MANGLE      "action:kind:channel[:bytes],..." for the next message sent,
 *                       action drop|dup|trunc, kind ioctrl|video|audio|rdt|ppcs
 *   KVO_P2P_STALL       device ids (or "*") whose sessions in this process go silent:
 *                       nothing is sent, not even keep-alives, nothing is read
 *   KVO_P2P_ALIVE_MS    silence after which a session counts as timed out
 *                       (TUTK default 16 s or IOTC_Setup_Session_Alive_Timeout; PPCS 16 s)
 *   KVO_P2P_NO_RESEND   "1": avClientStart2 of this process reports resending off (0)
 *
 * A device process applies the asleep/offline/busy controls to its own ids too: it
 * answers a connect with that state, so a client in another process sees it.
 */
#ifndef KVO_P2P_CONTROLS_H
#define KVO_P2P_CONTROLS_H

#ifdef __cplusplus
extern "C" {
#endif

enum kvo_p2p_device_state {
    KVO_P2P_STATE_NORMAL = 0,
    KVO_P2P_STATE_ASLEEP = 1,
    KVO_P2P_STATE_OFFLINE = 2,
    KVO_P2P_STATE_BUSY = 3
};

enum kvo_p2p_kind {
    KVO_P2P_KIND_IOCTRL = 1,
    KVO_P2P_KIND_VIDEO = 2,
    KVO_P2P_KIND_AUDIO = 3,
    KVO_P2P_KIND_RDT = 4,
    KVO_P2P_KIND_PPCS = 5
};

enum kvo_p2p_mangle {
    KVO_P2P_MANGLE_DROP = 1,
    KVO_P2P_MANGLE_DUPLICATE = 2,
    KVO_P2P_MANGLE_TRUNCATE = 3   /* keeps the first `bytes` bytes of the message */
};

void kvo_p2p_set_device_state(const char *device_id, int state);
/* The next `count` calls of `function` (e.g. "avClientStart2") return `code`. */
void kvo_p2p_fail_next(const char *function, int count, int code);
void kvo_p2p_set_delay(const char *function, int ms);
void kvo_p2p_set_read_limit(int bytes);                 /* 0: no limit */
/* channel: AV channel for ioctrl/video/audio, IOTC channel for rdt, PPCS channel. */
void kvo_p2p_mangle_next(int kind, int channel, int action, int bytes);
void kvo_p2p_set_stall(const char *device_id, int on);  /* "*" = every session */
void kvo_p2p_set_alive_ms(int ms);
void kvo_p2p_set_no_resend(int on);   /* avClientStart2 reports resending off */
/* The registry folder of this process (see KVO_P2P_DIR); valid until the calling
 * thread's next call. Whoever needs to look into the registry asks here. */
const char *kvo_p2p_registry_dir(void);
/* Forgets every control set so far (environment included). */
void kvo_p2p_reset_controls(void);

#ifdef __cplusplus
}
#endif

#endif
