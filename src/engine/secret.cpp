// Protection of the password kept in the store: XSalsa20-Poly1305 secret
// boxes under a key of its own, kept with the settings and readable by its
// owner only. A protected value is the prefix followed by the URL-safe
// base64 of nonce and box, so it needs no escaping in the store.
#include "engine/store_internal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr std::string_view PREFIX = "{trvl-sb1}";
constexpr int B64 = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

bool sodium_ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Reads exactly the key from an open file; false on a short or long file,
// and, for root, on a file another user owns or may write: such a key
// protects nothing.
bool read_key(int fd, unsigned char* key) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != crypto_secretbox_KEYBYTES) return false;
    if (lib_trust_strict() && ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))))
        return false;
    // A key others could read is still used, but closed to them from now on.
    if ((st.st_mode & 077) != 0) fchmod(fd, 0600);
    size_t got = 0;
    while (got < crypto_secretbox_KEYBYTES) {
        ssize_t n = read(fd, key + got, crypto_secretbox_KEYBYTES - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Makes a new key file without ever exposing a partial one: the key goes to
// a private temporary file that is then linked under the final name, which
// fails if another process made the key first.
enum class made { ok, exists, failed };
made create_key_file(const lib_folder& folder, unsigned char* key) {
    unsigned char random[8];
    randombytes_buf(random, sizeof random);
    std::string tmp = std::string(SECRET_KEY_FILE) + ".";
    for (unsigned char c : random) tmp += "0123456789abcdef"[c & 15];
    int fd = folder.open_at(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return made::failed;
    randombytes_buf(key, crypto_secretbox_KEYBYTES);
    bool ok = lib_write_all(fd, key, crypto_secretbox_KEYBYTES) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    made result = made::failed;
    if (ok) {
        if (linkat(folder.fd(), tmp.c_str(), folder.fd(), SECRET_KEY_FILE, 0) == 0) result = made::ok;
        else if (errno == EEXIST) result = made::exists;
    }
    folder.unlink_at(tmp);
    return result;
}

}  // namespace

bool secret_is_protected(std::string_view value) { return value.substr(0, PREFIX.size()) == PREFIX; }

secret_key::secret_key(std::string folder) : folder_(std::move(folder)) {}

secret_key::~secret_key() {
    if (key_) sodium_free(key_);  // wipes the memory
}

bool secret_key::ready(bool create) {
    if (state_ == 1) return true;
    if (state_ == -2 || (state_ == -1 && !create)) return false;
    if (!sodium_ready() || folder_.empty()) {
        state_ = -2;
        return false;
    }
    if (!key_) {
        key_ = static_cast<unsigned char*>(sodium_malloc(crypto_secretbox_KEYBYTES));
        if (!key_) {
            state_ = -2;
            return false;
        }
    }
    // The key is read and made only in a settings folder that passes its
    // checks, relative to it and never through a link.
    lib_folder folder;
    lib_path_refusal refusal;
    if (!folder.open(folder_, lib_trust_strict(), &refusal)) {
        state_ = -2;
        return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = folder.open_at(SECRET_KEY_FILE, O_RDONLY);
        if (fd >= 0) {
            bool ok = read_key(fd, key_);
            close(fd);
            // A damaged key file is left alone: replacing it would not bring
            // back what it protected, and it may be a passing read error.
            state_ = ok ? 1 : -2;
            return ok;
        }
        if (errno != ENOENT) {
            state_ = -2;
            return false;
        }
        if (!create) {
            state_ = -1;
            return false;
        }
        made m = create_key_file(folder, key_);
        if (m == made::ok) {
            state_ = 1;
            return true;
        }
        if (m == made::failed) {
            state_ = -2;
            return false;
        }
        // Another process made it first: read theirs.
    }
    state_ = -2;
    return false;
}

bool secret_key::protect(std::string_view plain, std::string* out) {
    if (!ready(true)) return false;
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = sealed.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, key_);
    std::vector<char> b64(sodium_base64_ENCODED_LEN(sealed.size(), B64));
    sodium_bin2base64(b64.data(), b64.size(), sealed.data(), sealed.size(), B64);
    *out = std::string(PREFIX) + b64.data();
    return true;
}

bool secret_key::reveal(std::string_view stored, std::string* plain) {
    if (!secret_is_protected(stored) || !ready(false)) return false;
    std::string_view text = stored.substr(PREFIX.size());
    std::vector<unsigned char> sealed(text.size() * 3 / 4 + 3);
    size_t len = 0;
    if (sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(), nullptr, &len, nullptr, B64) != 0)
        return false;
    if (len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return false;
    const unsigned char* nonce = sealed.data();
    size_t box_len = len - crypto_secretbox_NONCEBYTES;
    std::vector<unsigned char> out(box_len - crypto_secretbox_MACBYTES + 1);
    if (crypto_secretbox_open_easy(out.data(), nonce + crypto_secretbox_NONCEBYTES, box_len, nonce, key_) != 0)
        return false;
    plain->assign(reinterpret_cast<const char*>(out.data()), box_len - crypto_secretbox_MACBYTES);
    sodium_memzero(out.data(), out.size());
    return true;
}
