// libssl and libcrypto (TLS, SSH keys, hashes and ciphers), opened on first use (loader.hpp): a
// start that opens no TLS connection and hashes or decrypts nothing does not load them, where
// loading them and binding their functions took a few milliseconds of every start before its
// first window.
//
// The program calls more than a hundred of their functions, one of them with variable arguments,
// so these stand-ins take no parameter lists: each is a few instructions that jump to the
// library's function with the caller's registers and stack as they were, and the first call of
// each finds it (in the library that defines it) and keeps it. Nothing else is in them, so a
// call reaches the library exactly as a linked call would.
#include <cstdint>

#include "loader.hpp"

#if !defined(__x86_64__)
#error "The OpenSSL stand-ins are written for x86-64: another processor needs its own jumps here."
#endif

namespace {

// One function: where the jump goes once found (null before), the library that defines it and
// its name. The instructions below read `found` at offset 0;
// tessalune_find_openssl_function fills it.
struct Function {
  void* found;
  std::uintptr_t library;
  const char* name;
};

// libssl opens libcrypto as its own: both handles name the one libcrypto the process then has, as
// does libssh's or libcurl's once they are open. A call of libcrypto's alone leaves libssl closed.
void* library(std::uintptr_t which) {
  if (which == 0) {
    static void* const ssl = tessalune::clients::open_library("libssl.so.3");
    return ssl;
  }
  static void* const crypto = tessalune::clients::open_library("libcrypto.so.3");
  return crypto;
}

}  // namespace

// Called by the shared path below with the function's record; the first call of each function
// on two threads at once finds it twice and keeps the same address.
extern "C" __attribute__((visibility("hidden"), used)) void* tessalune_find_openssl_function(Function* function) {
  void* found = tessalune::clients::find_function(library(function->library), function->name);
  __atomic_store_n(&function->found, found, __ATOMIC_RELEASE);
  return found;
}

// The shared path of a first call: %r11 holds the function's record and the caller's arguments
// are in their registers (%al: how many vector registers a call with variable arguments uses)
// and on the stack. It keeps them all, finds the function and jumps to it as the caller called
// the stand-in. On entry the stack is 8 off a 16-byte boundary (the caller's return address),
// the seven saved registers make it whole, and the eight vector registers keep it so.
asm(R"(
  .pushsection .text
  .p2align 4
  .type tessalune_openssl_first_call, @function
tessalune_openssl_first_call:
  pushq %rdi
  pushq %rsi
  pushq %rdx
  pushq %rcx
  pushq %r8
  pushq %r9
  pushq %rax
  subq $128, %rsp
  movdqa %xmm0, 0(%rsp)
  movdqa %xmm1, 16(%rsp)
  movdqa %xmm2, 32(%rsp)
  movdqa %xmm3, 48(%rsp)
  movdqa %xmm4, 64(%rsp)
  movdqa %xmm5, 80(%rsp)
  movdqa %xmm6, 96(%rsp)
  movdqa %xmm7, 112(%rsp)
  movq %r11, %rdi
  call tessalune_find_openssl_function
  movq %rax, %r11
  movdqa 0(%rsp), %xmm0
  movdqa 16(%rsp), %xmm1
  movdqa 32(%rsp), %xmm2
  movdqa 48(%rsp), %xmm3
  movdqa 64(%rsp), %xmm4
  movdqa 80(%rsp), %xmm5
  movdqa 96(%rsp), %xmm6
  movdqa 112(%rsp), %xmm7
  addq $128, %rsp
  popq %rax
  popq %r9
  popq %r8
  popq %rcx
  popq %rdx
  popq %rsi
  popq %rdi
  jmp *%r11
  .size tessalune_openssl_first_call, .-tessalune_openssl_first_call
  .popsection
)");

// `name` of library 0 (libssl) or 1 (libcrypto): the stand-in, hidden from every other library
// in the process (which reach the library's own), and its record.
// clang-format off
#define TS_OPENSSL_FUNCTION(which, name)                        \
  asm(".pushsection .text\n"                                    \
      ".globl " #name "\n"                                      \
      ".hidden " #name "\n"                                     \
      ".type " #name ", @function\n"                            \
      ".p2align 4\n"                                            \
      #name ":\n"                                               \
      "  endbr64\n"                                             \
      "  movq .Lts_openssl_" #name "(%rip), %r11\n"             \
      "  testq %r11, %r11\n"                                    \
      "  jz 1f\n"                                               \
      "  jmp *%r11\n"                                           \
      "1:\n"                                                    \
      "  leaq .Lts_openssl_" #name "(%rip), %r11\n"             \
      "  jmp tessalune_openssl_first_call\n"                    \
      ".size " #name ", .-" #name "\n"                          \
      ".section .data.rel.local, \"aw\"\n"                      \
      ".p2align 3\n"                                            \
      ".Lts_openssl_" #name ":\n"                               \
      "  .quad 0\n"                                             \
      "  .quad " #which "\n"                                    \
      "  .quad .Lts_openssl_name_" #name "\n"                   \
      ".section .rodata.str1.1, \"aMS\", @progbits, 1\n"        \
      ".Lts_openssl_name_" #name ":\n"                          \
      "  .asciz \"" #name "\"\n"                                \
      ".popsection\n");
// clang-format on
#define TS_OPENSSL_SSL(name) TS_OPENSSL_FUNCTION(0, name)
#define TS_OPENSSL_CRYPTO(name) TS_OPENSSL_FUNCTION(1, name)

// Every function of theirs that the program, its drivers and its tests call. Nothing links the
// libraries themselves, so a call of one that is missing here fails the link as undefined: add it
// under its library.

TS_OPENSSL_SSL(SSL_CTX_clear_options)
TS_OPENSSL_SSL(SSL_CTX_ctrl)
TS_OPENSSL_SSL(SSL_CTX_free)
TS_OPENSSL_SSL(SSL_CTX_get_cert_store)
TS_OPENSSL_SSL(SSL_CTX_get_default_passwd_cb)
TS_OPENSSL_SSL(SSL_CTX_get_default_passwd_cb_userdata)
TS_OPENSSL_SSL(SSL_CTX_get_ex_data)
TS_OPENSSL_SSL(SSL_CTX_get_verify_callback)
TS_OPENSSL_SSL(SSL_CTX_get_verify_mode)
TS_OPENSSL_SSL(SSL_CTX_load_verify_locations)
TS_OPENSSL_SSL(SSL_CTX_new)
TS_OPENSSL_SSL(SSL_CTX_set0_tmp_dh_pkey)
TS_OPENSSL_SSL(SSL_CTX_set_default_passwd_cb)
TS_OPENSSL_SSL(SSL_CTX_set_default_passwd_cb_userdata)
TS_OPENSSL_SSL(SSL_CTX_set_default_verify_paths)
TS_OPENSSL_SSL(SSL_CTX_set_ex_data)
TS_OPENSSL_SSL(SSL_CTX_set_options)
TS_OPENSSL_SSL(SSL_CTX_set_verify)
TS_OPENSSL_SSL(SSL_CTX_set_verify_depth)
TS_OPENSSL_SSL(SSL_CTX_use_PrivateKey)
TS_OPENSSL_SSL(SSL_CTX_use_PrivateKey_file)
TS_OPENSSL_SSL(SSL_CTX_use_certificate)
TS_OPENSSL_SSL(SSL_CTX_use_certificate_ASN1)
TS_OPENSSL_SSL(SSL_CTX_use_certificate_chain_file)
TS_OPENSSL_SSL(SSL_CTX_use_certificate_file)
TS_OPENSSL_SSL(SSL_accept)
TS_OPENSSL_SSL(SSL_connect)
TS_OPENSSL_SSL(SSL_ctrl)
TS_OPENSSL_SSL(SSL_do_handshake)
TS_OPENSSL_SSL(SSL_free)
TS_OPENSSL_SSL(SSL_get0_param)
TS_OPENSSL_SSL(SSL_get1_peer_certificate)
TS_OPENSSL_SSL(SSL_get_SSL_CTX)
TS_OPENSSL_SSL(SSL_get_error)
TS_OPENSSL_SSL(SSL_get_ex_data)
TS_OPENSSL_SSL(SSL_get_ex_data_X509_STORE_CTX_idx)
TS_OPENSSL_SSL(SSL_get_shutdown)
TS_OPENSSL_SSL(SSL_get_verify_callback)
TS_OPENSSL_SSL(SSL_get_verify_mode)
TS_OPENSSL_SSL(SSL_get_verify_result)
TS_OPENSSL_SSL(SSL_new)
TS_OPENSSL_SSL(SSL_read)
TS_OPENSSL_SSL(SSL_read_ex)
TS_OPENSSL_SSL(SSL_set_accept_state)
TS_OPENSSL_SSL(SSL_set_bio)
TS_OPENSSL_SSL(SSL_set_connect_state)
TS_OPENSSL_SSL(SSL_set_ex_data)
TS_OPENSSL_SSL(SSL_set_fd)
TS_OPENSSL_SSL(SSL_set_verify)
TS_OPENSSL_SSL(SSL_set_verify_depth)
TS_OPENSSL_SSL(SSL_shutdown)
TS_OPENSSL_SSL(SSL_write)
TS_OPENSSL_SSL(SSL_write_ex)
TS_OPENSSL_SSL(TLS_client_method)
TS_OPENSSL_SSL(TLS_method)
TS_OPENSSL_SSL(TLS_server_method)
TS_OPENSSL_CRYPTO(ASN1_INTEGER_set)
TS_OPENSSL_CRYPTO(BIO_ctrl)
TS_OPENSSL_CRYPTO(BIO_ctrl_get_write_guarantee)
TS_OPENSSL_CRYPTO(BIO_ctrl_pending)
TS_OPENSSL_CRYPTO(BIO_free)
TS_OPENSSL_CRYPTO(BIO_new)
TS_OPENSSL_CRYPTO(BIO_new_bio_pair)
TS_OPENSSL_CRYPTO(BIO_new_file)
TS_OPENSSL_CRYPTO(BIO_new_mem_buf)
TS_OPENSSL_CRYPTO(BIO_read)
TS_OPENSSL_CRYPTO(BIO_s_mem)
TS_OPENSSL_CRYPTO(BIO_write)
TS_OPENSSL_CRYPTO(CRYPTO_free)
TS_OPENSSL_CRYPTO(CRYPTO_memcmp)
TS_OPENSSL_CRYPTO(ERR_clear_error)
TS_OPENSSL_CRYPTO(ERR_error_string)
TS_OPENSSL_CRYPTO(ERR_error_string_n)
TS_OPENSSL_CRYPTO(ERR_get_error)
TS_OPENSSL_CRYPTO(ERR_lib_error_string)
TS_OPENSSL_CRYPTO(ERR_peek_error)
TS_OPENSSL_CRYPTO(ERR_peek_last_error)
TS_OPENSSL_CRYPTO(ERR_reason_error_string)
TS_OPENSSL_CRYPTO(EVP_CIPHER_CTX_ctrl)
TS_OPENSSL_CRYPTO(EVP_CIPHER_CTX_free)
TS_OPENSSL_CRYPTO(EVP_CIPHER_CTX_new)
TS_OPENSSL_CRYPTO(EVP_CIPHER_CTX_set_padding)
TS_OPENSSL_CRYPTO(EVP_CIPHER_get_block_size)
TS_OPENSSL_CRYPTO(EVP_CIPHER_get_iv_length)
TS_OPENSSL_CRYPTO(EVP_CIPHER_get_key_length)
TS_OPENSSL_CRYPTO(EVP_CIPHER_get_nid)
TS_OPENSSL_CRYPTO(EVP_CipherFinal_ex)
TS_OPENSSL_CRYPTO(EVP_CipherInit_ex)
TS_OPENSSL_CRYPTO(EVP_CipherUpdate)
TS_OPENSSL_CRYPTO(EVP_DecryptFinal_ex)
TS_OPENSSL_CRYPTO(EVP_DecryptInit_ex)
TS_OPENSSL_CRYPTO(EVP_DecryptUpdate)
TS_OPENSSL_CRYPTO(EVP_Digest)
TS_OPENSSL_CRYPTO(EVP_DigestFinal_ex)
TS_OPENSSL_CRYPTO(EVP_DigestInit_ex)
TS_OPENSSL_CRYPTO(EVP_DigestSign)
TS_OPENSSL_CRYPTO(EVP_DigestSignInit)
TS_OPENSSL_CRYPTO(EVP_DigestUpdate)
TS_OPENSSL_CRYPTO(EVP_DigestVerify)
TS_OPENSSL_CRYPTO(EVP_DigestVerifyInit)
TS_OPENSSL_CRYPTO(EVP_EncryptFinal_ex)
TS_OPENSSL_CRYPTO(EVP_EncryptInit_ex)
TS_OPENSSL_CRYPTO(EVP_EncryptUpdate)
TS_OPENSSL_CRYPTO(EVP_MAC_CTX_free)
TS_OPENSSL_CRYPTO(EVP_MAC_CTX_new)
TS_OPENSSL_CRYPTO(EVP_MAC_fetch)
TS_OPENSSL_CRYPTO(EVP_MAC_final)
TS_OPENSSL_CRYPTO(EVP_MAC_free)
TS_OPENSSL_CRYPTO(EVP_MAC_init)
TS_OPENSSL_CRYPTO(EVP_MAC_update)
TS_OPENSSL_CRYPTO(EVP_MD_CTX_free)
TS_OPENSSL_CRYPTO(EVP_MD_CTX_new)
TS_OPENSSL_CRYPTO(EVP_MD_get_size)
TS_OPENSSL_CRYPTO(EVP_PKCS82PKEY)
TS_OPENSSL_CRYPTO(EVP_PKEY_Q_keygen)
TS_OPENSSL_CRYPTO(EVP_PKEY_free)
TS_OPENSSL_CRYPTO(EVP_PKEY_get_base_id)
TS_OPENSSL_CRYPTO(EVP_PKEY_is_a)
TS_OPENSSL_CRYPTO(EVP_aes_256_cbc)
TS_OPENSSL_CRYPTO(EVP_aes_256_gcm)
TS_OPENSSL_CRYPTO(EVP_md5)
TS_OPENSSL_CRYPTO(EVP_sha1)
TS_OPENSSL_CRYPTO(EVP_sha256)
TS_OPENSSL_CRYPTO(EVP_sha512)
TS_OPENSSL_CRYPTO(HMAC)
TS_OPENSSL_CRYPTO(OBJ_nid2sn)
TS_OPENSSL_CRYPTO(OPENSSL_cleanse)
TS_OPENSSL_CRYPTO(OPENSSL_init_crypto)
TS_OPENSSL_CRYPTO(OPENSSL_sk_new_null)
TS_OPENSSL_CRYPTO(OPENSSL_sk_num)
TS_OPENSSL_CRYPTO(OPENSSL_sk_pop_free)
TS_OPENSSL_CRYPTO(OPENSSL_sk_push)
TS_OPENSSL_CRYPTO(OPENSSL_sk_value)
TS_OPENSSL_CRYPTO(OPENSSL_thread_stop)
TS_OPENSSL_CRYPTO(OpenSSL_version)
TS_OPENSSL_CRYPTO(PEM_read_bio_PKCS8_PRIV_KEY_INFO)
TS_OPENSSL_CRYPTO(PEM_read_bio_Parameters)
TS_OPENSSL_CRYPTO(PEM_read_bio_PrivateKey)
TS_OPENSSL_CRYPTO(PEM_read_bio_X509)
TS_OPENSSL_CRYPTO(PEM_read_bio_X509_AUX)
TS_OPENSSL_CRYPTO(PEM_write_bio_PrivateKey)
TS_OPENSSL_CRYPTO(PEM_write_bio_X509)
TS_OPENSSL_CRYPTO(PKCS5_PBKDF2_HMAC)
TS_OPENSSL_CRYPTO(PKCS8_PRIV_KEY_INFO_free)
TS_OPENSSL_CRYPTO(RAND_add)
TS_OPENSSL_CRYPTO(RAND_bytes)
TS_OPENSSL_CRYPTO(SHA1)
TS_OPENSSL_CRYPTO(SHA256)
TS_OPENSSL_CRYPTO(X509V3_EXT_conf_nid)
TS_OPENSSL_CRYPTO(X509V3_set_ctx)
TS_OPENSSL_CRYPTO(X509_EXTENSION_free)
TS_OPENSSL_CRYPTO(X509_NAME_add_entry_by_txt)
TS_OPENSSL_CRYPTO(X509_STORE_CTX_get_current_cert)
TS_OPENSSL_CRYPTO(X509_STORE_CTX_get_error_depth)
TS_OPENSSL_CRYPTO(X509_STORE_CTX_get_ex_data)
TS_OPENSSL_CRYPTO(X509_STORE_add_cert)
TS_OPENSSL_CRYPTO(X509_VERIFY_PARAM_set1_host)
TS_OPENSSL_CRYPTO(X509_VERIFY_PARAM_set1_ip_asc)
TS_OPENSSL_CRYPTO(X509_VERIFY_PARAM_set_hostflags)
TS_OPENSSL_CRYPTO(X509_add_ext)
TS_OPENSSL_CRYPTO(X509_check_host)
TS_OPENSSL_CRYPTO(X509_check_ip_asc)
TS_OPENSSL_CRYPTO(X509_check_private_key)
TS_OPENSSL_CRYPTO(X509_digest)
TS_OPENSSL_CRYPTO(X509_free)
TS_OPENSSL_CRYPTO(X509_get_serialNumber)
TS_OPENSSL_CRYPTO(X509_get_subject_name)
TS_OPENSSL_CRYPTO(X509_getm_notAfter)
TS_OPENSSL_CRYPTO(X509_getm_notBefore)
TS_OPENSSL_CRYPTO(X509_gmtime_adj)
TS_OPENSSL_CRYPTO(X509_new)
TS_OPENSSL_CRYPTO(X509_set_issuer_name)
TS_OPENSSL_CRYPTO(X509_set_pubkey)
TS_OPENSSL_CRYPTO(X509_set_version)
TS_OPENSSL_CRYPTO(X509_sign)
TS_OPENSSL_CRYPTO(X509_verify_cert_error_string)
TS_OPENSSL_CRYPTO(d2i_PrivateKey_bio)
