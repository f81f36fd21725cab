// Containers, names and credentials for tests of the C interface.
#ifndef TREL_TESTS_TREL_IDUP_CRED_FIXTURE_H
#define TREL_TESTS_TREL_IDUP_CRED_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "support/fixtures.h"
#include "trel_idup.h"

namespace trel_c_test {

inline int answerUsage(OM_uint32 challenge, OM_uint32* answer) {
    *answer = TREL_USAGE_RESPONSE(challenge);
    return 0;
}

// A credential container on one fixture key database (or on none, for
// token records only), abolished at the end.
class Container {
public:
    Container() {
        int reserved = 0;
        OM_uint32 minor = 0;
        EXPECT_EQ(trel_establish_creds(answerUsage, nullptr, nullptr, &reserved, &minor, &m_handle), GSS_S_COMPLETE)
            << "no database, minor " << minor;
    }
    Container(const std::string& db, const char* password) : m_path(trel_fixtures::path(db)) {
        gss_buffer_desc name{m_path.size(), const_cast<char*>(m_path.c_str())};
        gss_buffer_desc secret{std::strlen(password), const_cast<char*>(password)};
        int reserved = 0;
        OM_uint32 minor = 0;
        EXPECT_EQ(trel_establish_creds(answerUsage, &name, &secret, &reserved, &minor, &m_handle), GSS_S_COMPLETE)
            << db << " minor " << minor;
    }
    ~Container() {
        OM_uint32 minor = 0;
        if (m_handle != nullptr) trel_abolish_creds(&m_handle, &minor);
    }
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    gss_buffer_t handle() const { return m_handle; }
    // Abolishes the container now, while what was acquired on it may live
    // on; gives the handle's number, so that a test can try it again.
    std::uint32_t abolish() {
        std::uint32_t number = 0;
        if (m_handle != nullptr && m_handle->value != nullptr) std::memcpy(&number, m_handle->value, sizeof number);
        OM_uint32 minor = 0;
        EXPECT_EQ(trel_abolish_creds(&m_handle, &minor), GSS_S_COMPLETE) << "minor " << minor;
        EXPECT_EQ(m_handle, nullptr);
        return number;
    }
    const std::string& path() const { return m_path; }
    // "path\nlabel1\nlabel2..." for the given labels.
    std::string userName(std::initializer_list<const char*> labels) const {
        std::string text = m_path;
        for (const char* label : labels) text += std::string("\n") + label;
        return text;
    }

private:
    std::string m_path;
    gss_buffer_t m_handle = nullptr;
};

// A name released at the end.
class Name {
public:
    explicit Name(const std::string& text) {
        gss_buffer_desc buffer{text.size(), const_cast<char*>(text.c_str())};
        OM_uint32 minor = 0;
        EXPECT_EQ(gss_import_name(&minor, &buffer, GSS_C_NO_OID, &m_name), GSS_S_COMPLETE) << text;
    }
    ~Name() {
        OM_uint32 minor = 0;
        if (m_name != nullptr) gss_release_name(&minor, &m_name);
    }
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;
    gss_name_t get() const { return m_name; }

private:
    gss_name_t m_name = GSS_C_NO_NAME;
};

// The outcome of one acquisition; the credential and outputs are released
// at the end.
struct Acquired {
    OM_uint32 major = GSS_S_FAILURE;
    OM_uint32 minor = 0;
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    gss_OID_set mechs = GSS_C_NO_OID_SET;
    gss_buffer_t usage = GSS_C_NO_BUFFER;
    OM_uint32 timeRec = 0;

    Acquired() = default;
    Acquired(const Acquired&) = delete;
    Acquired& operator=(const Acquired&) = delete;
    ~Acquired() {
        OM_uint32 m = 0;
        if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&m, &cred);
        if (mechs != GSS_C_NO_OID_SET) gss_release_oid_set(&m, &mechs);
        if (usage != GSS_C_NO_BUFFER) idup_release_buffer(&m, &usage);
    }
    OM_uint32 granted() const {
        OM_uint32 mask = 0;
        if (usage != nullptr && usage->length == 4) std::memcpy(&mask, usage->value, 4);
        return mask;
    }
    // Acquires on `container` with the name (may be null), the usage mask
    // (0: no usage buffer) and the lifetime.
    void acquire(const Container& container, gss_name_t name, OM_uint32 usageMask,
                 OM_uint32 lifetime = GSS_C_INDEFINITE) {
        gss_buffer_desc usageBuffer{4, &usageMask};
        major = idup_acquire_cred_with_auth(name, container.handle(), lifetime, GSS_C_NO_OID_SET,
                                            usageMask != 0 ? &usageBuffer : nullptr, &minor, &cred, &mechs, &usage,
                                            &timeRec);
    }
};

// An environment released at the end (before the credential it rests on,
// when declared after it).
struct Environment {
    OM_uint32 major = GSS_S_FAILURE;
    OM_uint32 minor = 0;
    idup_env_t env = nullptr;
    gss_OID_set returned = GSS_C_NO_OID_SET;

    Environment() {
        OM_uint32 m = 0;
        gss_create_empty_oid_set(&m, &returned);
    }
    ~Environment() {
        OM_uint32 m = 0;
        if (env != nullptr) idup_abolish_env(&env, &m);
        if (returned != GSS_C_NO_OID_SET) gss_release_oid_set(&m, &returned);
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    void establish(gss_cred_id_t cred, gss_OID_set requested = GSS_C_NO_OID_SET) {
        gss_OID mech = nullptr, second = nullptr;
        OM_uint32 when = 0;
        major = idup_establish_env(cred, nullptr, nullptr, nullptr, requested, &minor, &env, &mech, &second, &when,
                                   returned);
        if (major == GSS_S_COMPLETE) {
            EXPECT_EQ(mech, TRELGetOID(TREL_OID_MECHANISM));
            EXPECT_EQ(second, TRELGetOID(TREL_OID_MECHANISM));
        }
    }
};

// A credential with every usage on the records `labels` of a key database,
// and an environment on it (all services unless `services` lists some).
// The members are released in the reverse order: environment, credential,
// name, container.
class Session {
public:
    Session(const std::string& db, const char* password, std::initializer_list<const char*> labels,
            gss_OID_set services = GSS_C_NO_OID_SET)
        : container(db, password), name(container.userName(labels)) {
        cred.acquire(container, name.get(), TREL_CRED_USAGE_ALL);
        EXPECT_EQ(cred.major, GSS_S_COMPLETE) << "acquire minor " << cred.minor;
        env.establish(cred.cred, services);
        EXPECT_EQ(env.major, GSS_S_COMPLETE) << "establish minor " << env.minor;
    }
    idup_env_t handle() const { return env.env; }

    Container container;
    Name name;
    Acquired cred;
    Environment env;
};

}  // namespace trel_c_test

#endif
