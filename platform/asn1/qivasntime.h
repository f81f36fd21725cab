// UTCTime, GeneralizedTime and the X.509 Time CHOICE (QIVASNQuarnTime).
// DER admits one form of each: UTCTime "YYMMDDHHMMSSZ", GeneralizedTime
// "YYYYMMDDHHMMSSZ", always in UTC, with seconds and without fractions.
#ifndef QIV_ASN1_QIVASNTIME_H
#define QIV_ASN1_QIVASNTIME_H

#include "platform/asn1/qivasncomposite.h"
#include "platform/asn1/qivasnprimitive.h"

class QIVASNTimeBase : public QIVASNPrimitive {
public:
    // Sets the UTC time to the second. The last two arguments are reserved
    // and must be 0. QIVASN_E_VALUE for a field out of range or a year the
    // type cannot hold.
    int set_value(int year, int month, int day, int hour, int minute, int second, int reserved1 = 0,
                  int reserved2 = 0);
    // Seconds since 1970-01-01 00:00:00 UTC.
    int set_value(long seconds);
    int get_value(int& year, int& month, int& day, int& hour, int& minute, int& second) const;
    int get_value(long& seconds) const;

protected:
    explicit QIVASNTimeBase(QIVASNSecurityType security) : QIVASNPrimitive(security) {}
    int check_content(const unsigned char* content, std::size_t length) const override;

private:
    // GeneralizedTime, else UTCTime: the type's own identifier says which.
    bool generalized() const;
};

// UTCTime: years 1950 to 2049 (RFC 5280 4.1.2.5.1).
class QIVASNUTCTime : public QIVASNTimeBase {
public:
    explicit QIVASNUTCTime(QIVASNSecurityType security = 0) : QIVASNTimeBase(security) {}
    unsigned char tag() const override { return qivasn_tag::UTC_TIME; }
};

class QIVASNGeneralizedTime : public QIVASNTimeBase {
public:
    explicit QIVASNGeneralizedTime(QIVASNSecurityType security = 0) : QIVASNTimeBase(security) {}
    unsigned char tag() const override { return qivasn_tag::GENERALIZED_TIME; }
};

// Time ::= CHOICE { utcTime UTCTime, generalTime GeneralizedTime }.
class QIVASNQuarnTime : public QIVASNChoice {
public:
    explicit QIVASNQuarnTime(QIVASNSecurityType security = 0);
    QIVASNQuarnTime(const QIVASNQuarnTime& other);

    // Seconds since the epoch; QIVASN_E_EMPTY without a value.
    int get_value(long& seconds) const;
    // UTCTime for the years 1950 to 2049, GeneralizedTime otherwise.
    int set_value(long seconds);

    QIVASNUTCTime utcTime;
    QIVASNGeneralizedTime generalTime;
};

#endif
