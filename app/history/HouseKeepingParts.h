#pragma once
// What more than one file of the event-history dialog uses.

namespace housekeeping {

// The picture of an event without thumbnail; also laid over the saved-clip notice.
constexpr char kAlarmPicture[] = ":/res/imgs/house_keeping_alarm.png";

} // namespace housekeeping
