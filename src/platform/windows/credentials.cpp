/*
 * Reads, writes and deletes secrets as generic credentials of Windows. Each call first turns the
 * target name into UTF-16 and stops with refused when that fails. A system call that fails has its
 * error code turned into a status and a message by one shared helper, so callers see the same
 * outcomes from all three.
 */
#include "platform/credentials.h"

#include "platform/windows/win32_support.h"

// windows.h comes first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

namespace loftbay::platform {

namespace {

SecretResult failure(DWORD code) {
    SecretResult result;
    switch (code) {
    case ERROR_NOT_FOUND:
        result.status = SecretResult::Status::notFound;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_USERNAME:
    case ERROR_INVALID_PARAMETER:
        result.status = SecretResult::Status::refused;
        break;
    default: // ERROR_NO_SUCH_LOGON_SESSION (no store for this logon) among others
        result.status = SecretResult::Status::unavailable;
        break;
    }
    result.error = win32::systemMessage(code);
    return result;
}

SecretResult invalidName() {
    return {.status = SecretResult::Status::refused, .value = {}, .error = "the entry's name is not valid text"};
}

} // namespace

SecretResult readSecret(std::string_view target) {
    const auto name = win32::utf16FromUtf8(target);
    if (!name)
        return invalidName();
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(name->c_str(), CRED_TYPE_GENERIC, 0, &credential))
        return failure(GetLastError());
    // An entry with an empty blob is still done, with an empty value, and so differs from
    // notFound.
    SecretResult result{.status = SecretResult::Status::done, .value = {}, .error = {}};
    // The blob is counted bytes without a terminator, inside memory that CredFree releases, so it
    // is copied out before that call.
    if (credential->CredentialBlob && credential->CredentialBlobSize > 0)
        result.value.assign(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    CredFree(credential);
    return result;
}

SecretResult writeSecret(std::string_view target, std::string_view value) {
    const auto name = win32::utf16FromUtf8(target);
    if (!name)
        return invalidName();
    if (value.size() > kMaxSecretBytes)
        return {.status = SecretResult::Status::refused,
                .value = {},
                .error = "the value is longer than the credential store keeps"};
    // The credential structure wants a writable pointer, which a string_view cannot give; this
    // copy is wiped once the write is over.
    std::string blob(value);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(name->c_str());
    credential.CredentialBlobSize = DWORD(blob.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
    // Kept on this computer for this user, and not carried to other computers with a roaming profile.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = const_cast<wchar_t*>(L"Loftbay");
    // With flags of 0, an entry of the same name and type is replaced, its old value included.
    const bool written = CredWriteW(&credential, 0);
    // Read right after the write, since later calls may change the thread's last error.
    const DWORD code = written ? 0 : GetLastError();
    SecureZeroMemory(blob.data(), blob.size());
    if (!written)
        return failure(code);
    return {.status = SecretResult::Status::done, .value = {}, .error = {}};
}

SecretResult deleteSecret(std::string_view target) {
    const auto name = win32::utf16FromUtf8(target);
    if (!name)
        return invalidName();
    // Deleting an entry that does not exist comes back as notFound, not done.
    if (!CredDeleteW(name->c_str(), CRED_TYPE_GENERIC, 0))
        return failure(GetLastError());
    return {.status = SecretResult::Status::done, .value = {}, .error = {}};
}

} // namespace loftbay::platform
