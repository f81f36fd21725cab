// Establishing and abolishing credential containers.
#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/kdb/qivasnkeyrecord.h"
#include "platform/kdb/qivdbconnectinfo.h"
#include "platform/kdb/qivdbmanager.h"
#include "platform/sys/qivsys.h"
#include "trel_gssenv/src/cconmanager.h"
#include "trel_gssenv/src/credmanager.h"
#include "trel_idup/src/stashfile.h"
#include "trel_idup/src/trel_ccon.h"
#include "trel_idup/src/trel_frame.h"

// Turns a key database and its password into a credential container that callers know by a 32-bit
// handle, and takes such a container down again. Establishing goes from the usage callback's
// challenge through the password and the records to insertion into QIVTRELCConManager, and last to
// the buffer that carries the handle out. The record list is owned here until the manager accepts
// it. Abolishing reads the handle back from such a buffer.
TREL_TRACE_UNIT("./trel_idup/src/trel_ccon");

namespace {

// Reads every record of the key database into `list`: TREL_S_SUCCESS or
// TREL_S_KEYRING_EXCEPTION.
[[nodiscard]] OM_uint32 readKeyDatabase(const char* name, const QIVBuffer& password, TRELKeyRecordList& list) {
    // An allocation failure counts as unrecognized here.
    const TRELExceptionStatuses statuses{
        {TREL_S_KEYRING_EXCEPTION, "Orvane exception thrown while accessing the principal's keyring."},
        kTrelNoEntry,
        {TREL_S_KEYRING_EXCEPTION, "Unrecognized exception thrown while accessing the principal's keyring."},
        TREL_SITE};
    return trelCatch(statuses, [&]() -> OM_uint32 {
        // The platform takes the password as bytes without a NUL; the key
        // records take it as text.
        std::string text(reinterpret_cast<const char*>(password.getValue()), password.getLength());
        struct Wipe {
            std::string& s;
            ~Wipe() { OPENSSL_cleanse(&s[0], s.size()); }
        } wipe{text};
        QIVDBConnectInfo::FILE info(QIVConstString(name), password.get(), 1, 0, nullptr, QIVConstString(".kdb"),
                                    QIVConstString(".rdb"), QIVConstString(".crl"));
        std::unique_ptr<QIVDBManager> db(QIVDBManager::connectDB(info));
        std::unique_ptr<QIVDBRecordCursor> cursor(db->createRecordCursor());
        for (;;) {
            std::unique_ptr<QIVASNKeyRecord> record(db->getNextRecord(*cursor));
            if (!record) break;
            std::unique_ptr<TRELKeyRecord> keyRecord(new TRELKeyRecord(*record, text.c_str()));
            list.push_back(keyRecord.get());
            keyRecord.release();
        }
        return TREL_S_SUCCESS;
    });
}

}  // namespace

TRELCredContainerHandle trelHandleFromBuffer(const gss_buffer_desc* ccHandle) {
    if (ccHandle == nullptr || ccHandle->value == nullptr || ccHandle->length < sizeof(std::uint32_t)) return 0;
    std::uint32_t handle;
    // Copied because the value may not be aligned for a 32-bit read. A length of 3 has already
    // given 0 above; with a length of 8 the last four bytes are ignored.
    std::memcpy(&handle, ccHandle->value, sizeof handle);
    return handle;
}

extern "C" {

TREL_API OM_uint32 trel_establish_creds(TRELUsageCallback usage_callback, gss_buffer_t key_database_name,
                                        gss_buffer_t password, void* reserved, OM_uint32* minor_status,
                                        gss_buffer_t* cc_handle) {
    TREL_SCOPE("trel_establish_creds()");
    return trelMajorFrame(minor_status, TREL_SITE, "minor_status was NULL", [&](OM_uint32& minor) -> OM_uint32 {
        if (reserved == nullptr) {
            TREL_MESSAGE("One of the pointer input parameters was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        if (usage_callback == nullptr) {
            TREL_MESSAGE("The usage callback function is not set");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        OM_uint32 challenge = static_cast<OM_uint32>(qiv_getpid());
        // Start from a wrong answer, so a callback that writes nothing fails.
        OM_uint32 answer = ~TREL_USAGE_RESPONSE(challenge);
        usage_callback(challenge, &answer);
        if (answer != TREL_USAGE_RESPONSE(challenge)) {
            TREL_MESSAGE("The usage callback function is not properly defined");
            return trelFail(minor, TREL_S_WRONG_USAGE_ANSWER);
        }
        // Checked only after the callback has answered, so a wrong answer gives
        // TREL_S_WRONG_USAGE_ANSWER even when cc_handle is null.
        if (cc_handle == nullptr) {
            TREL_MESSAGE("One of the output parameter values was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }

        auto list = std::make_unique<TRELKeyRecordList>(1);
        const char* name = nullptr;
        // Without a database name no records are read, the password is ignored and the container
        // gets a null name.
        if (key_database_name != nullptr && key_database_name->value != nullptr) {
            name = static_cast<const char*>(key_database_name->value);
            QIVBuffer secret(true);
            // A null `password` pointer selects the stash file, whereas a buffer without a value
            // is an error. The length comes from strlen, so the value must end in a NUL.
            if (password != nullptr) {
                if (password->value == nullptr) {
                    TREL_MESSAGE("One of the input parameter values was NULL.");
                    return trelFail(minor, TREL_S_BAD_ARGUMENT);
                }
                const char* text = static_cast<const char*>(password->value);
                secret.assign(std::strlen(text), reinterpret_cast<const unsigned char*>(text));
            } else {
                TRELStashResult stash = trelReadStashFile(name, secret);
                if (stash.status != TREL_S_SUCCESS) {
                    TREL_MESSAGE(stash.message);
                    return trelFail(minor, stash.status);
                }
            }
            OM_uint32 status = readKeyDatabase(name, secret, *list);
            if (status != TREL_S_SUCCESS) return trelFail(minor, status);
        }

        TRELCredContainerHandle handle = 0;
        // The manager is given a borrowed pointer, so a failed insertion still frees the list on
        // return.
        OM_uint32 status = QIVTRELCConManager::insert(list.get(), name, handle);
        if (status != TREL_S_SUCCESS) return trelFail(minor, status);
        list.release();  // the container has it now

        const char* message = nullptr;
        gss_buffer_t buffer = trelNewWordBuffer(handle, "Storage allocation for ccHandle failed.",
                                                "Storage allocation for ccHandle value failed.", message);
        if (buffer == nullptr) {
            TREL_MESSAGE(message);
            // The caller will never learn this handle, so the container just inserted is taken out
            // again.
            QIVTRELCConManager::remove(handle);
            *cc_handle = nullptr;
            return trelFail(minor, TREL_S_NO_MEMORY);
        }
        *cc_handle = buffer;
        return GSS_S_COMPLETE;
    });
}

TREL_API OM_uint32 trel_abolish_creds(gss_buffer_t* cc_handle, OM_uint32* minor_status) {
    TREL_SCOPE("trel_abolish_creds()");
    return trelMajorFrame(minor_status, TREL_SITE, "minor_status was NULL", [&](OM_uint32& minor) -> OM_uint32 {
        // Both checks here replace trelFail's default major status, GSS_S_FAILURE, with
        // GSS_S_NO_CRED.
        if (cc_handle == nullptr || *cc_handle == nullptr) {
            TREL_MESSAGE("One of the pointer input parameters was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT, GSS_S_NO_CRED);
        }
        if ((*cc_handle)->value == nullptr) {
            TREL_MESSAGE("One of the input parameter values was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT, GSS_S_NO_CRED);
        }
        // The handle lives in the buffer, so it is read before the buffer is freed.
        QIVTRELCConManager::remove(trelHandleFromBuffer(*cc_handle));
        trelFreeWordBuffer(*cc_handle);
        return GSS_S_COMPLETE;
    });
}

}  // extern "C"
