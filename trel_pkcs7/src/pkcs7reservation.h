// Room of a known length in a message for a value that is known only once
// bytes written before it are: the SignerInfo of a signature made while the
// message is written, which needs the digest of the data written ahead of
// it. The message is measured with the room's length; the room is then
// filled once, with exactly that many bytes, and only a filled room writes.
#ifndef TREL_PKCS7_PKCS7RESERVATION_H
#define TREL_PKCS7_PKCS7RESERVATION_H

#include <cstddef>
#include <memory>
#include <utility>

#include "platform/asn1/qivasnbuffer.h"
#include "platform/asn1/qivasnobject.h"

class QIVTRELReservation {
public:
    explicit QIVTRELReservation(std::size_t length) : m_length(length) {}
    QIVTRELReservation(const QIVTRELReservation&) = delete;
    QIVTRELReservation& operator=(const QIVTRELReservation&) = delete;

    std::size_t length() const { return m_length; }
    bool filled() const { return m_filled; }
    // Takes a copy of `value`: QIVASN_OK; QIVASN_E_VALUE, and nothing
    // changed, when the room is filled already or `value` is not of its
    // length (the message around it was measured with that length).
    [[nodiscard]] int fill(const QIVASNCBuffer& value);
    // Appends the value: QIVASN_OK, or QIVASN_E_EMPTY while the room is not
    // filled, so that a message whose later bytes are written before the
    // earlier ones they depend on fails instead of carrying a placeholder.
    // A measuring buffer gets the length alone.
    [[nodiscard]] int write(QIVASNBuffer& out) const;

private:
    const std::size_t m_length;
    QIVASNBuffer m_value;
    bool m_filled = false;
};

// Stands in a message for a T completed only while the message is written:
// it writes the reservation's value, which is to be a T's DER. It is only
// ever written, never read.
template <class T>
class QIVTRELReserved : public T {
public:
    explicit QIVTRELReserved(std::shared_ptr<const QIVTRELReservation> room) : m_room(std::move(room)) {}
    bool has_value() const override { return true; }
    int write(QIVASNBuffer& out) const override { return m_room->write(out); }

private:
    std::shared_ptr<const QIVTRELReservation> m_room;
};

#endif
