// Object identifiers the platform's certificate types look for, as arcs.
#ifndef QIV_ASN1_QIVASNOID_H
#define QIV_ASN1_QIVASNOID_H

struct QIVASNOID {
    // id-ce-keyUsage, 2.5.29.15 (4 arcs).
    static constexpr unsigned long VALUE_KeyUsage[4] = {2, 5, 29, 15};
    static constexpr unsigned LENGTH_KeyUsage = 4;
};

#endif
