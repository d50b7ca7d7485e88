// Stand-ins for the peer-connection and data-channel functions of rtc/rtc.h, used
// while the ICE agent they need is not in the build yet (see CMakeLists.txt).
#include "rtc/rtc.h"

extern "C" {

int rtcCreatePeerConnection(const rtcConfiguration *) { return RTC_ERR_NOT_AVAIL; }
int rtcDeletePeerConnection(int) { return RTC_ERR_NOT_AVAIL; }

int rtcSetLocalDescriptionCallback(int, rtcDescriptionCallbackFunc) { return RTC_ERR_NOT_AVAIL; }
int rtcSetLocalCandidateCallback(int, rtcCandidateCallbackFunc) { return RTC_ERR_NOT_AVAIL; }
int rtcSetStateChangeCallback(int, rtcStateChangeCallbackFunc) { return RTC_ERR_NOT_AVAIL; }
int rtcSetDataChannelCallback(int, rtcDataChannelCallbackFunc) { return RTC_ERR_NOT_AVAIL; }

int rtcSetRemoteDescription(int, const char *, const char *) { return RTC_ERR_NOT_AVAIL; }
int rtcAddRemoteCandidate(int, const char *, const char *) { return RTC_ERR_NOT_AVAIL; }

int rtcCreateDataChannel(int, const char *) { return RTC_ERR_NOT_AVAIL; }
int rtcCreateDataChannelEx(int, const char *, const rtcDataChannelInit *) { return RTC_ERR_NOT_AVAIL; }
int rtcDeleteDataChannel(int) { return RTC_ERR_NOT_AVAIL; }
int rtcGetDataChannelLabel(int, char *, int) { return RTC_ERR_NOT_AVAIL; }

} // extern "C"
