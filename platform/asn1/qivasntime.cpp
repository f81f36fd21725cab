/*
 * Converts UTC times between separate fields, seconds since 1970 and the fixed-width text that the
 * two ASN.1 time types hold as content. The setters format text and hand it to assign, and the
 * getters parse the content again on each call. parse holds the format rules for both
 * check_content and get_value, and the overloads taking seconds add calendar arithmetic to those
 * taking fields. The CHOICE picks its alternative by the range of the seconds and clears the other
 * once the new value is set.
 */
#include "platform/asn1/qivasntime.h"

#include <cstdio>

namespace {
bool isLeap(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must already be 1 to 12, as it indexes the table. February has 28 days in 1900 and 29 in 2000.
int daysInMonth(long y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar
// (H. Hinnant's days_from_civil).
long daysFromCivil(long y, int m, int d) {
    // Years are counted from March, so a leap day falls at the end of its year. 1970-01-01 becomes
    // year 1969 with era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(long z, long& y, int& m, int& d) {
    z += 719468;
    // Division truncates toward zero, so a negative z is shifted first to round the era down and
    // keep doe within 0 to 146096.
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the next calendar year, which undoes the March-based count.
    y = yoe + era * 400 + (m <= 2);
}

int digits(const unsigned char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        // -1 marks a non-digit; a sign or space is refused too, so a result from digits is
        // otherwise never negative.
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

struct Fields {
    int year, month, day, hour, minute, second;
};

bool parse(const unsigned char* c, std::size_t n, bool generalized, Fields& f) {
    std::size_t yearDigits = generalized ? 4 : 2;
    // Exactly 13 bytes for UTCTime or 15 for GeneralizedTime. Checking this first keeps the fixed
    // offsets below inside the content.
    if (n != yearDigits + 11 || c[n - 1] != 'Z') return false;
    f.year = digits(c, static_cast<int>(yearDigits));
    const unsigned char* p = c + yearDigits;
    f.month = digits(p, 2);
    f.day = digits(p + 2, 2);
    f.hour = digits(p + 4, 2);
    f.minute = digits(p + 6, 2);
    f.second = digits(p + 8, 2);
    // The year is tested before the century is added, or a failed -1 would turn into 1999. Second
    // 60 is refused, so a leap second cannot be represented.
    if (f.year < 0 || f.month < 1 || f.month > 12 || f.day < 1 || f.hour < 0 || f.hour > 23 || f.minute < 0 ||
        f.minute > 59 || f.second < 0 || f.second > 59)
        return false;
    // Two-digit years pivot at 50: 49 is 2049 and 50 is 1950.
    if (!generalized) f.year += f.year < 50 ? 2000 : 1900;
    // The upper limit for the day comes last because it needs the full year and a month known to
    // be valid.
    return f.day <= daysInMonth(f.year, f.month);
}
}  // namespace

bool QIVASNTimeBase::generalized() const { return tag() == qivasn_tag::GENERALIZED_TIME; }

int QIVASNTimeBase::check_content(const unsigned char* content, std::size_t length) const {
    Fields f;
    return parse(content, length, generalized(), f) ? QIVASN_OK : QIVASN_E_VALUE;
}

int QIVASNTimeBase::set_value(int year, int month, int day, int hour, int minute, int second, int reserved1,
                              int reserved2) {
    if (reserved1 != 0 || reserved2 != 0) return QIVASN_E_VALUE;
    if (generalized() ? (year < 0 || year > 9999) : (year < 1950 || year > 2049)) return QIVASN_E_VALUE;
    char text[20];
    int n = generalized()
                ? std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, month, day, hour, minute, second)
                : std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", year % 100, month, day, hour, minute,
                                second);
    // A field with too many digits can overrun the buffer; snprintf then reports the length it
    // wanted, and the cut text is not stored.
    if (n <= 0 || n >= static_cast<int>(sizeof text)) return QIVASN_E_VALUE;
    return assign(reinterpret_cast<const unsigned char*>(text), static_cast<std::size_t>(n));
}

int QIVASNTimeBase::set_value(long seconds) {
    long days = seconds / 86400, rest = seconds % 86400;
    // Times before 1970 leave a negative remainder, so one day is borrowed: -1 becomes day -1 and
    // second 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    long y;
    int m, d;
    civilFromDays(days, y, m, d);
    // Checked while y is still long, before the narrowing to int.
    if (y < 0 || y > 9999) return QIVASN_E_VALUE;
    return set_value(static_cast<int>(y), m, d, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                     static_cast<int>(rest % 60));
}

int QIVASNTimeBase::get_value(int& year, int& month, int& day, int& hour, int& minute, int& second) const {
    if (!m_valid) return QIVASN_E_EMPTY;
    Fields f;
    if (!parse(m_content.data(), m_content.length(), generalized(), f)) return QIVASN_E_VALUE;
    // The outputs are written only after a successful parse, so a failed call leaves the caller's
    // variables alone.
    year = f.year;
    month = f.month;
    day = f.day;
    hour = f.hour;
    minute = f.minute;
    second = f.second;
    return QIVASN_OK;
}

int QIVASNTimeBase::get_value(long& seconds) const {
    int y, mo, d, h, mi, s;
    int rc = get_value(y, mo, d, h, mi, s);
    if (rc != QIVASN_OK) return rc;
    seconds = daysFromCivil(y, mo, d) * 86400 + h * 3600L + mi * 60L + s;
    return QIVASN_OK;
}

QIVASNQuarnTime::QIVASNQuarnTime(QIVASNSecurityType security) : QIVASNChoice(security) {
    register_child(&utcTime);
    register_child(&generalTime);
}

QIVASNQuarnTime::QIVASNQuarnTime(const QIVASNQuarnTime& other)
    : QIVASNChoice(other, QIVASNCopy{}), utcTime(other.utcTime), generalTime(other.generalTime) {
    // The copy registers its own members, not those of other, before the selection is carried
    // over.
    register_child(&utcTime);
    register_child(&generalTime);
    copy_selection(other);
}

int QIVASNQuarnTime::get_value(long& seconds) const {
    const QIVASNObject* s = get_selected();
    if (s == nullptr || !s->has_value()) return QIVASN_E_EMPTY;
    // The cast relies on both registered alternatives deriving from QIVASNTimeBase.
    return static_cast<const QIVASNTimeBase*>(s)->get_value(seconds);
}

int QIVASNQuarnTime::set_value(long seconds) {
    // 1950-01-01 and 2050-01-01 00:00:00 UTC.
    if (seconds >= -631152000L && seconds < 2524608000L) {
        int rc = utcTime.set_value(seconds);
        if (rc == QIVASN_OK) {
            // The other alternative is cleared and the selection moved only on success. The
            // indexes passed to select follow the registration order in the constructors.
            generalTime.clear();
            select(0);
        }
        return rc;
    }
    int rc = generalTime.set_value(seconds);
    if (rc == QIVASN_OK) {
        utcTime.clear();
        select(1);
    }
    return rc;
}
