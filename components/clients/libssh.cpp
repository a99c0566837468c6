// libssh, opened on first use (loader.hpp).
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "loader.hpp"

// Carries SSH sessions, their keys, channels and polling to libssh, with return codes such as
// SSH_AGAIN passed back for the caller to act on. A session gets its options before ssh_connect;
// the server's key can be read once connected, before a password is sent, and channels open after
// authentication. Keys and strings that libssh allocates go back through ssh_key_free and
// ssh_string_free_char. ssh_event_dopoll runs the callbacks of descriptors and sessions added to
// the event, from inside the call. A channel callbacks structure is kept by pointer, so it must
// live until it is removed or the channel is gone.
TS_CLIENT_LIBRARY("libssh.so.4")

TS_CLIENT_FORWARD(int, ssh_init, (void), ())
TS_CLIENT_FORWARD(ssh_session, ssh_new, (void), ())
TS_CLIENT_FORWARD(void, ssh_free, (ssh_session session), (session))
TS_CLIENT_FORWARD(int, ssh_options_set, (ssh_session session, enum ssh_options_e type, const void* value), (session, type, value))
TS_CLIENT_FORWARD(void, ssh_set_blocking, (ssh_session session, int blocking), (session, blocking))
TS_CLIENT_FORWARD(int, ssh_blocking_flush, (ssh_session session, int timeout), (session, timeout))
TS_CLIENT_FORWARD(int, ssh_connect, (ssh_session session), (session))
TS_CLIENT_FORWARD(void, ssh_disconnect, (ssh_session session), (session))
TS_CLIENT_FORWARD(int, ssh_is_connected, (ssh_session session), (session))
TS_CLIENT_FORWARD(socket_t, ssh_get_fd, (ssh_session session), (session))
TS_CLIENT_FORWARD(int, ssh_get_poll_flags, (ssh_session session), (session))
TS_CLIENT_FORWARD(int, ssh_get_status, (ssh_session session), (session))
TS_CLIENT_FORWARD(const char*, ssh_get_error, (void* error), (error))
TS_CLIENT_FORWARD(int, ssh_get_server_publickey, (ssh_session session, ssh_key* key), (session, key))
TS_CLIENT_FORWARD(void, ssh_key_free, (ssh_key key), (key))
TS_CLIENT_FORWARD(enum ssh_keytypes_e, ssh_key_type, (const ssh_key key), (key))
TS_CLIENT_FORWARD(const char*, ssh_key_type_to_char, (enum ssh_keytypes_e type), (type))
TS_CLIENT_FORWARD(int, ssh_pki_export_pubkey_base64, (const ssh_key key, char** b64_key), (key, b64_key))
TS_CLIENT_FORWARD(int, ssh_pki_import_privkey_base64,
                  (const char* b64_key, const char* passphrase, ssh_auth_callback auth_fn, void* auth_data, ssh_key* pkey),
                  (b64_key, passphrase, auth_fn, auth_data, pkey))
TS_CLIENT_FORWARD(void, ssh_string_free_char, (char* s), (s))
TS_CLIENT_FORWARD(int, ssh_userauth_agent, (ssh_session session, const char* username), (session, username))
TS_CLIENT_FORWARD(int, ssh_userauth_password, (ssh_session session, const char* username, const char* password),
                  (session, username, password))
TS_CLIENT_FORWARD(int, ssh_userauth_publickey, (ssh_session session, const char* username, const ssh_key privkey),
                  (session, username, privkey))
TS_CLIENT_FORWARD(ssh_channel, ssh_channel_new, (ssh_session session), (session))
TS_CLIENT_FORWARD(void, ssh_channel_free, (ssh_channel channel), (channel))
TS_CLIENT_FORWARD(int, ssh_channel_open_forward,
                  (ssh_channel channel, const char* remotehost, int remoteport, const char* sourcehost, int localport),
                  (channel, remotehost, remoteport, sourcehost, localport))
TS_CLIENT_FORWARD(int, ssh_channel_close, (ssh_channel channel), (channel))
TS_CLIENT_FORWARD(int, ssh_channel_is_closed, (ssh_channel channel), (channel))
TS_CLIENT_FORWARD(int, ssh_channel_is_eof, (ssh_channel channel), (channel))
TS_CLIENT_FORWARD(int, ssh_channel_send_eof, (ssh_channel channel), (channel))
TS_CLIENT_FORWARD(int, ssh_channel_poll, (ssh_channel channel, int is_stderr), (channel, is_stderr))
TS_CLIENT_FORWARD(int, ssh_channel_read_nonblocking, (ssh_channel channel, void* dest, uint32_t count, int is_stderr),
                  (channel, dest, count, is_stderr))
TS_CLIENT_FORWARD(int, ssh_channel_write, (ssh_channel channel, const void* data, uint32_t len), (channel, data, len))
TS_CLIENT_FORWARD(ssh_event, ssh_event_new, (void), ())
TS_CLIENT_FORWARD(int, ssh_event_add_fd, (ssh_event event, socket_t fd, short events, ssh_event_callback cb, void* userdata),
                  (event, fd, events, cb, userdata))
TS_CLIENT_FORWARD(int, ssh_event_add_session, (ssh_event event, ssh_session session), (event, session))
TS_CLIENT_FORWARD(int, ssh_event_dopoll, (ssh_event event, int timeout), (event, timeout))
TS_CLIENT_FORWARD(int, ssh_event_remove_fd, (ssh_event event, socket_t fd), (event, fd))
TS_CLIENT_FORWARD(int, ssh_event_remove_session, (ssh_event event, ssh_session session), (event, session))
TS_CLIENT_FORWARD(void, ssh_event_free, (ssh_event event), (event))
TS_CLIENT_FORWARD(int, ssh_set_channel_callbacks, (ssh_channel channel, ssh_channel_callbacks cb), (channel, cb))
TS_CLIENT_FORWARD(int, ssh_remove_channel_callbacks, (ssh_channel channel, ssh_channel_callbacks cb), (channel, cb))
