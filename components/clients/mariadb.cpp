// MariaDB's client library, opened on first use (loader.hpp).
#include <mysql.h>

#include "loader.hpp"

// Carries the program's MySQL and MariaDB connections to the client library, which holds their
// state; the forwards add no checks. mysql_init comes before mysql_options, and options before
// mysql_real_connect. mysql_use_result does not buffer the rows, so they are fetched to the end
// and the result freed before the connection takes another query. When it gives null,
// mysql_field_count tells a statement without columns (0) from a failed read. The lengths from
// mysql_fetch_lengths belong to the row fetched last. mysql_library_init is a macro for
// mysql_server_init, so the latter is the name forwarded.
TS_CLIENT_LIBRARY("libmariadb.so.3")

TS_CLIENT_FORWARD(int, mysql_server_init, (int argc, char** argv, char** groups), (argc, argv, groups))
TS_CLIENT_FORWARD(MYSQL*, mysql_init, (MYSQL * mysql), (mysql))
TS_CLIENT_FORWARD(int, mysql_options, (MYSQL * mysql, enum mysql_option option, const void* arg), (mysql, option, arg))
TS_CLIENT_FORWARD(MYSQL*, mysql_real_connect,
                  (MYSQL * mysql, const char* host, const char* user, const char* passwd, const char* db, unsigned int port,
                   const char* unix_socket, unsigned long clientflag),
                  (mysql, host, user, passwd, db, port, unix_socket, clientflag))
TS_CLIENT_FORWARD(void, mysql_close, (MYSQL * mysql), (mysql))
TS_CLIENT_FORWARD(my_socket, mysql_get_socket, (MYSQL * mysql), (mysql))
TS_CLIENT_FORWARD(unsigned long, mysql_thread_id, (MYSQL * mysql), (mysql))
TS_CLIENT_FORWARD(unsigned int, mysql_errno, (MYSQL * mysql), (mysql))
TS_CLIENT_FORWARD(const char*, mysql_error, (MYSQL * mysql), (mysql))
TS_CLIENT_FORWARD(const char*, mysql_sqlstate, (MYSQL * mysql), (mysql))
TS_CLIENT_FORWARD(int, mysql_real_query, (MYSQL * mysql, const char* q, unsigned long length), (mysql, q, length))
TS_CLIENT_FORWARD(int, mysql_next_result, (MYSQL * mysql), (mysql))
TS_CLIENT_FORWARD(unsigned int, mysql_field_count, (MYSQL * mysql), (mysql))
TS_CLIENT_FORWARD(my_ulonglong, mysql_affected_rows, (MYSQL * mysql), (mysql))
TS_CLIENT_FORWARD(MYSQL_RES*, mysql_use_result, (MYSQL * mysql), (mysql))
TS_CLIENT_FORWARD(void, mysql_free_result, (MYSQL_RES * result), (result))
TS_CLIENT_FORWARD(unsigned int, mysql_num_fields, (MYSQL_RES * result), (result))
TS_CLIENT_FORWARD(MYSQL_FIELD*, mysql_fetch_fields, (MYSQL_RES * result), (result))
TS_CLIENT_FORWARD(MYSQL_ROW, mysql_fetch_row, (MYSQL_RES * result), (result))
TS_CLIENT_FORWARD(unsigned long*, mysql_fetch_lengths, (MYSQL_RES * result), (result))
