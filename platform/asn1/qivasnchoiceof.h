// A CHOICE that holds only the alternative it carries. QIVASNChoice keeps
// every alternative as a member, which is right for small ones; a PKCS #7
// content chooses between whole message structures, and building and
// destroying all of them for every ContentInfo read costs more than reading
// the one that is there.
//
// Alternatives are numbered from 0 in declaration order. select() builds
// the chosen alternative empty (unless it is already the chosen one, which
// keeps its value); reading tries, in index order, each alternative that
// takes the next identifier, and keeps the first that reads.
#ifndef QIV_ASN1_QIVASNCHOICEOF_H
#define QIV_ASN1_QIVASNCHOICEOF_H

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/asn1/qivasnobject.h"

// Marks the lazy CHOICE types, which an IMPLICIT tag cannot wrap.
class QIVASNChoiceOfBase : public QIVASNObject {
public:
    using QIVASNObject::QIVASNObject;
};

template <class... Alternatives>
class QIVASNChoiceOf : public QIVASNChoiceOfBase {
    static constexpr std::size_t kCount = sizeof...(Alternatives);
    using Value = std::variant<std::monostate, Alternatives...>;
    template <std::size_t I>
    using Alternative = std::variant_alternative_t<I + 1, Value>;

public:
    explicit QIVASNChoiceOf(QIVASNSecurityType security = 0) : QIVASNChoiceOfBase(security) {}
    QIVASNChoiceOf(const QIVASNChoiceOf&) = delete;
    QIVASNChoiceOf& operator=(const QIVASNChoiceOf&) = delete;

    // Chooses alternative `index`: 0, or QIVASN_E_VALUE past the end.
    int select(unsigned index) {
        if (index >= kCount) return QIVASN_E_VALUE;
        if (selected() != static_cast<int>(index)) emplace(index, std::make_index_sequence<kCount>{});
        return QIVASN_OK;
    }
    // The alternative chosen or read, or -1 when there is none.
    int selected() const { return static_cast<int>(m_value.index()) - 1; }
    const QIVASNObject* get_selected() const {
        return std::visit(
            [](const auto& alternative) -> const QIVASNObject* { return objectOf(alternative); }, m_value);
    }
    QIVASNObject* get_selected() {
        return const_cast<QIVASNObject*>(static_cast<const QIVASNChoiceOf*>(this)->get_selected());
    }

    // Alternative I, which must be the chosen one (std::bad_variant_access
    // otherwise: the caller checks selected() first).
    template <std::size_t I>
    Alternative<I>& alternative() {
        return std::get<I + 1>(m_value);
    }
    template <std::size_t I>
    const Alternative<I>& alternative() const {
        return std::get<I + 1>(m_value);
    }

    int read(QIVASNCBuffer& in) override {
        clear();
        if (in.empty()) return QIVASN_E_TRUNCATED;
        return readFrom<0>(in, in.data()[0], QIVASN_E_TAG);
    }
    int write(QIVASNBuffer& out) const override {
        if (!has_value()) return is_optional() ? QIVASN_OK : QIVASN_E_EMPTY;
        return get_selected()->write(out);
    }
    bool accepts_tag(unsigned char tag) const override {
        return (prototype<Alternatives>().accepts_tag(tag) || ...);
    }
    bool has_value() const override {
        const QIVASNObject* chosen = get_selected();
        return chosen != nullptr && chosen->has_value();
    }
    void clear() override { m_value.template emplace<0>(); }

private:
    static const QIVASNObject* objectOf(const std::monostate&) { return nullptr; }
    static const QIVASNObject* objectOf(const QIVASNObject& alternative) { return &alternative; }

    // An empty alternative of each type, built once: it answers which
    // identifiers the type reads without building one per message.
    template <class T>
    static const T& prototype() {
        static const T empty;
        return empty;
    }

    template <std::size_t... I>
    void emplace(unsigned index, std::index_sequence<I...>) {
        ((index == I ? (void)m_value.template emplace<I + 1>(security()) : (void)0), ...);
    }

    // Tries alternatives I onwards; an alternative that fails is dropped
    // before the next is tried, and the last failure is the answer.
    template <std::size_t I>
    int readFrom(QIVASNCBuffer& in, unsigned char tag, int rc) {
        if constexpr (I == kCount) {
            return rc;
        } else {
            if (prototype<Alternative<I>>().accepts_tag(tag)) {
                rc = m_value.template emplace<I + 1>(security()).read(in);
                if (rc == QIVASN_OK) return QIVASN_OK;
                clear();
            }
            return readFrom<I + 1>(in, tag, rc);
        }
    }

    Value m_value;
};

#endif
