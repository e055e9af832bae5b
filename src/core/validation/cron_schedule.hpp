#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::validation {

// A cron time expression as cronie reads it, in the form the crontab line is written with (the
// five fields joined by one space, or the "@" word); nothing when cronie would skip the line.
//
// Either one "@" word (@reboot, @yearly, @annually, @monthly, @weekly, @daily, @midnight,
// @hourly), or five fields split by ASCII spaces or tabs: minute 0-59, hour 0-23, day 1-31,
// month 1-12 or jan-dec, weekday 0-7 or sun-sat (names in any case). A field is a list joined by
// "," of "*", a value or a range "a-b" with a <= b, where "*" and a range may take a step "/n",
// n from 1 to the field's maximum.
std::optional<std::string> normalized_cron_schedule(std::string_view text);

}  // namespace quorvane::validation
