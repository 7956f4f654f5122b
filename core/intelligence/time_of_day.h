// TimeOfDay: the morning-or-afternoon filter of transcript search.
#pragma once

namespace nuvaro::core {

// Morning is local midnight up to noon, afternoon noon up to midnight.
enum class TimeOfDay { morning, afternoon };

}  // namespace nuvaro::core
