// How a key database is named and opened.
#ifndef QIV_KDB_QIVDBCONNECTINFO_H
#define QIV_KDB_QIVDBCONNECTINFO_H

#include "platform/asn1/qivasnbuffer.h"
#include "platform/sys/qivstring.h"

class QIVKRYAlgorithmFactory;

class QIVDBConnectInfo {
public:
    // A key database in a file: a PKCS#12 file at `name`, protected (MAC and
    // encrypted safes) by `password`. The description only refers to the
    // caller's name, password bytes and extension texts: they must outlive
    // the connectDB call that reads it, and nothing is kept after it.
    // `connectType`, `accessMode`, `factory` and the three file extensions
    // (".kdb", ".rdb", ".crl" by convention) are accepted and not used: the
    // file is always read, never written, with the library's own context.
    class FILE {
    public:
        FILE(const QIVConstString& name, const QIVASNCBuffer& password, int connectType, int accessMode,
             QIVKRYAlgorithmFactory* factory, const QIVConstString& keyExtension,
             const QIVConstString& requestExtension, const QIVConstString& crlExtension)
            : m_name(name), m_password(password), m_connectType(connectType), m_accessMode(accessMode),
              m_factory(factory), m_keyExtension(keyExtension), m_requestExtension(requestExtension),
              m_crlExtension(crlExtension) {}

        const QIVConstString& getName() const { return m_name; }
        const QIVASNCBuffer& getPassword() const { return m_password; }
        int getConnectType() const { return m_connectType; }
        int getAccessMode() const { return m_accessMode; }
        QIVKRYAlgorithmFactory* getFactory() const { return m_factory; }
        const QIVConstString& getKeyExtension() const { return m_keyExtension; }
        const QIVConstString& getRequestExtension() const { return m_requestExtension; }
        const QIVConstString& getCRLExtension() const { return m_crlExtension; }

    private:
        QIVConstString m_name;
        QIVASNCBuffer m_password;
        int m_connectType;
        int m_accessMode;
        QIVKRYAlgorithmFactory* m_factory;
        QIVConstString m_keyExtension;
        QIVConstString m_requestExtension;
        QIVConstString m_crlExtension;
    };
};

#endif
