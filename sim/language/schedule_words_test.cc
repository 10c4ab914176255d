// Quiet hours in words: the times and the days the tools take, and the near misses they refuse.
#include "sim/language/schedule_words.h"

#include <gtest/gtest.h>

namespace {

using sim::cli::daysNamed;
using sim::cli::minutesOfClock;

TEST(ScheduleWords, ClockTimesAreMinutesAfterMidnight) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"22:00", 1320}, {"7:00", 420}, {"07:00", 420}, {"0:00", 0}, {"23:59", 1439}, {"00:01", 1},
      // Not a time of day: out of range, a part missing or padded, anything around it.
      {"24:00", std::nullopt}, {"7:60", std::nullopt}, {"7:5", std::nullopt}, {"007:00", std::nullopt},
      {":30", std::nullopt}, {"7", std::nullopt}, {"-1:00", std::nullopt}, {" 7:00", std::nullopt},
      {"7:00 ", std::nullopt}, {"7.00", std::nullopt}, {"", std::nullopt}, {"+7:00", std::nullopt},
  };
  for (const auto& [text, minutes] : cases) EXPECT_EQ(minutesOfClock(text), minutes) << text;
  EXPECT_EQ(sim::cli::clockOfMinutes(420), "07:00");
  EXPECT_EQ(sim::cli::clockOfMinutes(1439), "23:59");
}

TEST(ScheduleWords, DaysByNameAddUpTheirBits) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"every-day", 127}, {"weekdays", 62}, {"WEEKEND", 65}, {"sun", 1}, {"sat", 64},
      {"mon,wed,fri", 42}, {"Mon,WED,Friday", 42}, {"sun,sun", 1}, {"saturday,sunday", 65},
      // A list of groups, an empty word, or a word that names no day: none.
      {"weekdays,sun", std::nullopt}, {"mon,", std::nullopt}, {"mon,,tue", std::nullopt}, {"", std::nullopt},
      {"mon, wed", std::nullopt}, {"mo", std::nullopt}, {"62", std::nullopt},
  };
  for (const auto& [text, days] : cases) EXPECT_EQ(daysNamed(text), days) << text;
}

TEST(ScheduleWords, ANearMissNamesTheWordMeant) {
  EXPECT_EQ(sim::cli::daysHint("weekdys"), " (did you mean 'weekdays'?)");
  EXPECT_EQ(sim::cli::daysHint("mon,thru,fri"), " ('thru' is no day; did you mean 'thu'?)");
  EXPECT_EQ(sim::cli::daysHint("mon,xyzzy"), " ('xyzzy' is no day)");
}

}  // namespace
