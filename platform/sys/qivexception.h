// Platform failures are thrown as QIVException (source file, line, error
// code, message); ASN.1 coding failures as its subclass QIVASNException.
#ifndef QIV_SYS_QIVEXCEPTION_H
#define QIV_SYS_QIVEXCEPTION_H

#include <exception>
#include <string>

class QIVTrace;

class QIVException : public std::exception {
public:
    QIVException(const char* file, unsigned line, unsigned long error, const char* message = "");
    ~QIVException() override = default;

    unsigned long getError() const { return m_error; }
    const char* getFile() const { return m_file.c_str(); }
    unsigned getLine() const { return m_line; }
    const char* getMessage() const { return m_message.c_str(); }
    const char* what() const noexcept override { return m_message.c_str(); }

    // Writes one message record about this exception (level 1) when the
    // trace wants the component. Never throws: it runs in catch handlers,
    // and a record that cannot be made is dropped.
    virtual void trace(const unsigned long& component, QIVTrace* trace) const noexcept;

private:
    std::string m_file;
    unsigned m_line;
    unsigned long m_error;
    std::string m_message;
};

class QIVASNException : public QIVException {
public:
    using QIVException::QIVException;
};

// Throws a QIVException naming the throwing source line.
#define QIV_THROW(code, message) throw QIVException(__FILE__, __LINE__, (code), (message))

#endif
