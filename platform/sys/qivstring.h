// Text values. QIVString owns its text; QIVConstString names a constant one.
#ifndef QIV_SYS_QIVSTRING_H
#define QIV_SYS_QIVSTRING_H

#include <string>

// Wraps std::string so that a null C string counts as empty text in construction, assignment,
// comparison and +=.
class QIVString {
public:
    QIVString() = default;
    QIVString(const char* text) : m_text(text ? text : "") {}
    // Copies exactly `length` bytes, embedded NULs included; `text` must point to that many.
    QIVString(const char* text, std::size_t length) : m_text(text, length) {}
    explicit QIVString(std::string text) : m_text(std::move(text)) {}

    const char* c_str() const { return m_text.c_str(); }
    std::size_t length() const { return m_text.length(); }
    // strcmp-style: negative, 0 or positive.
    int compare(const QIVString& other) const { return m_text.compare(other.m_text); }
    int compare(const char* other) const { return m_text.compare(other ? other : ""); }
    QIVString& operator+=(const QIVString& other) { m_text += other.m_text; return *this; }
    QIVString& operator+=(const char* other) { if (other) m_text += other; return *this; }
    QIVString& operator=(const char* text) { m_text = text ? text : ""; return *this; }
    const std::string& str() const { return m_text; }

private:
    std::string m_text;
};

// Stores only the pointer, so the text must outlive the object, as a string literal does.
class QIVConstString {
public:
    constexpr QIVConstString(const char* text) : m_text(text) {}
    constexpr const char* c_str() const { return m_text; }
    // Counts up to the terminating NUL on every call, so the pointer must not be null.
    std::size_t length() const { return std::char_traits<char>::length(m_text); }

private:
    const char* m_text;
};

#endif
