#!/usr/bin/python3
"""Prints the calendar fields of Unix times, computed with datetime.

Usage: calendar_fields.py ZONE T1 [T2 ...]   (ZONE "UTC" or an IANA name)
One line per time: year-1900 month(0-11) mday hour min sec wday(0=Sunday)
yday(0-based) isdst gmtoff-seconds.
"""
import datetime
import sys
import zoneinfo


def main():
    zone = sys.argv[1]
    tz = datetime.timezone.utc if zone == "UTC" else zoneinfo.ZoneInfo(zone)
    for arg in sys.argv[2:]:
        d = datetime.datetime.fromtimestamp(int(arg), tz)
        off = int(d.utcoffset().total_seconds())
        dst = 1 if d.dst() else 0
        print(d.year - 1900, d.month - 1, d.day, d.hour, d.minute, d.second,
              (d.weekday() + 1) % 7, d.timetuple().tm_yday - 1, dst, off)


if __name__ == "__main__":
    main()
