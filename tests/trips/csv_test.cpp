// The ride file's text: header names with units, RFC 4180 quoting, round trips, cut last lines.
#include <gtest/gtest.h>

#include "trips/RideCsv.h"

using namespace trips;

// Checks the text form of a ride in both directions: what the header, fields, rows and file names
// look like when written, and that the parsers give the same values back. Damaged input must cost
// only the record it is in.
TEST(RideCsv, HeaderNamesCarryTheirUnits) {
  EXPECT_EQ(csvHeader(),
            "time,elapsed_s,speed_kmh,battery_pct,voltage_v,current_a,power_w,temp_c,battery_temp_c,"
            "trip_km,odometer_km,fault_code,warning_code,lat_deg,lon_deg,alt_m,accuracy_m\r\n");
}

TEST(RideCsv, FieldsAreQuotedOnlyWhenTheyMustBe) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"two\r\nlines", "\"two\r\nlines\""}, {"", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(csvField(c.in), c.out) << c.in;
    // The extra ",x" shows where the field ends: a comma or line break inside quotes must not
    // split it, so exactly two fields come back.
    const std::vector<std::string> back = splitCsvRecord(csvField(c.in) + ",x");
    ASSERT_EQ(back.size(), 2u) << c.in;
    EXPECT_EQ(back[0], c.in);
  }
}

TEST(RideCsv, RowWritesEmptyFieldsForValuesTheFamilyLacks) {
  RideSample s;
  s.unixMs = 1798146309000;  // 2026-12-24T21:05:09Z
  s.v[kSpeed] = 12.3;
  s.v[kBattery] = 80;
  s.v[kOdometer] = 1234.5;
  s.v[kFault] = 0;
  // The ride began 61000 ms earlier, hence 61 elapsed seconds. The six unset fields between
  // battery and odometer stay empty, while the fault code, set to 0, is written as 0.
  EXPECT_EQ(csvRow(s, s.unixMs - 61000), "2026-12-24T21:05:09Z,61,12.3,80,,,,,,,1234.5,0,,,,,\r\n");
}

TEST(RideCsv, FileNamesAreIsoBasicAndReadBack) {
  const int64_t t = 1798146309000;
  EXPECT_EQ(rideFileName(t), "20261224T210509Z.csv");
  EXPECT_EQ(parseRideFileName(rideFileName(t)), t);
  for (const char* bad : {"notes.txt", "20261224T210509Z.tmp", "2026122XT210509Z.csv", ""})
    EXPECT_EQ(parseRideFileName(bad), -1) << bad;
}

TEST(RideCsv, ParseRoundTripsAndDropsACutLastLine) {
  std::string text = csvHeader();
  std::vector<RideSample> in(3);
  for (int i = 0; i < 3; ++i) {
    in[i].unixMs = 1798146309000 + i * 1000;
    in[i].v[kSpeed] = 10.5 + i;
    in[i].v[kVoltage] = 41.25;
    text += csvRow(in[i], in[0].unixMs);
  }
  // The 9 could be the start of a longer number, so a record without its line end is dropped, not
  // read as a speed of 9.
  text += "2026-12-24T21:05:12Z,3,9";  // a crash cut the last record short
  const std::vector<RideSample> out = parseRideCsv(text);
  ASSERT_EQ(out.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].unixMs, in[i].unixMs);
    EXPECT_DOUBLE_EQ(out[i].v[kSpeed], in[i].v[kSpeed]);
    EXPECT_DOUBLE_EQ(out[i].v[kVoltage], 41.25);
    EXPECT_FALSE(out[i].has(kCurrent));
  }
}

TEST(RideCsv, ParseFindsColumnsByNameAndSkipsBadRecords) {
  // Speed stands before time here, so reading by position would fail. The records with "abc" and
  // "yesterday" are left out and the one after them is still read.
  const std::string text =
      "speed_kmh,time\r\n"
      "5,2026-12-24T21:05:09Z\r\n"
      "abc,2026-12-24T21:05:10Z\r\n"
      "6,yesterday\r\n"
      "7,2026-12-24T21:05:11Z\r\n";
  const std::vector<RideSample> out = parseRideCsv(text);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_DOUBLE_EQ(out[0].v[kSpeed], 5);
  EXPECT_DOUBLE_EQ(out[1].v[kSpeed], 7);
  EXPECT_TRUE(parseRideCsv("no,time,column\r\n1,2,3\r\n").empty());
}
