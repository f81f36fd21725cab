// PKCS#11 token calls: open, close, and add a token's items to a container.
#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/pkcs11/qivkeycertitem.h"
#include "platform/pkcs11/qivpkcs11error.h"
#include "trel_gssenv/src/cconmanager.h"
#include "trel_idup/src/trel_ccon.h"
#include "trel_idup/src/trel_frame.h"
#include "trel_utils/src/trelbuffer.h"
#include "trel_utils/src/trelpkcs11.h"

TREL_TRACE_UNIT("./trel_idup/src/iduppkcs11");

namespace {

// A token that cannot be opened says why through the platform's code.
[[nodiscard]] OM_uint32 openFailure(unsigned long code, OM_uint32 otherwise) {
    switch (code) {
        case QIVPKCS11_E_TOKEN: return TREL_S_PKCS11_TOKEN_ERROR;
        case QIVPKCS11_E_LOGIN: return TREL_S_PKCS11_LOGIN_FAILED;
        case QIVPKCS11_E_LIBRARY: return TREL_S_PKCS11_NO_CONNECTION;
        default: return otherwise;
    }
}

}  // namespace

extern "C" {

TREL_API OM_uint32 qivtrel_open_pkcs11token(gss_buffer_t library_path, gss_buffer_t token_label,
                                            gss_buffer_t password, void** token_handle) {
    TREL_SCOPE("qivtrel_open_pkcs11token()");
    return trelStatusFrame([&]() -> OM_uint32 {
        if (library_path == nullptr || token_label == nullptr || password == nullptr || token_handle == nullptr ||
            library_path->value == nullptr || token_label->value == nullptr ||
            (password->value == nullptr && password->length != 0))
            return TREL_S_BAD_ARGUMENT;
        *token_handle = nullptr;
        try {
            const TRELExceptionStatuses statuses{{TREL_S_PLATFORM_EXCEPTION}, kTrelNoEntry, kTrelNoEntry, {},
                                                 openFailure};
            return trelCatch(statuses, [&]() -> OM_uint32 {
                // The connection wipes its copy of the PIN after the log-in.
                QIVBuffer pin(password->length, static_cast<const unsigned char*>(password->value), true);
                std::string path = trelBufferText(*library_path);
                std::string label = trelBufferText(*token_label);
                *token_handle = new TRELPKCS11Manager(path.c_str(), label.c_str(), std::move(pin));
                return TREL_S_SUCCESS;
            });
        } catch (OM_uint32 status) {
            // The connection throws the status of a library or label it cannot find.
            return status;
        }
    });
}

TREL_API OM_uint32 qivtrel_close_pkcs11token(void* token_handle) {
    TREL_SCOPE("qivtrel_close_pkcs11token()");
    if (token_handle == nullptr) return TREL_S_BAD_ARGUMENT;
    try {
        // Keys already handed out keep their own references to the session
        // and module, so closing never unloads code still in use.
        delete static_cast<TRELPKCS11Manager*>(token_handle);
        return TREL_S_SUCCESS;
    } catch (...) {
        return TREL_S_INTERNAL;
    }
}

TREL_API OM_uint32 qivtrel_add_pkcs11token_to_creds(gss_buffer_t cc_handle, void* token_handle) {
    TREL_SCOPE("qivtrel_add_pkcs11token_to_creds()");
    return trelStatusFrame([&]() -> OM_uint32 {
        if (cc_handle == nullptr || cc_handle->value == nullptr || token_handle == nullptr) return TREL_S_BAD_ARGUMENT;
        // The container is touched only when the registry knows the handle;
        // the share keeps it while the records are built.
        std::shared_ptr<TRELCredContainer> container = QIVTRELCConManager::share(trelHandleFromBuffer(cc_handle));
        if (container == nullptr) return TREL_S_BAD_OUTPUT_OR_HANDLE;
        const TRELPKCS11Manager* token = static_cast<const TRELPKCS11Manager*>(token_handle);
        const TRELExceptionStatuses statuses{
            {TREL_S_PLATFORM_EXCEPTION, "Orvane exception thrown while add pkcs11 certkeyItems."}, kTrelNoEntry,
            kTrelNoEntry, TREL_SITE};
        return trelCatch(statuses, [&]() -> OM_uint32 {
            auto list = std::make_unique<TRELKeyRecordList>(1);
            if (token->items)
                for (std::size_t i = 0; i < token->items->size(); ++i) {
                    std::unique_ptr<TRELKeyRecord> record(new TRELKeyRecord((*token->items)[i]));
                    list->push_back(record.get());
                    record.release();
                }
            QIVTRELCConManager::addPKCS11KeyRecList(std::move(list), *container);
            return TREL_S_SUCCESS;
        });
    });
}

}  // extern "C"
