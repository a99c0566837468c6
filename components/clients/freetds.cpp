// FreeTDS's db-lib, opened on first use (loader.hpp).
#include <sybdb.h>

#include "loader.hpp"

// Lets the program speak to a server through db-lib: arguments, results and return codes pass
// through unchanged, and the state kept here is the library handle and one pointer per forward.
// db-lib's own order of calls still holds: dbinit comes first, a login record is filled before
// tdsdbopen uses it, and a command or remote procedure call is sent before dbsqlok and dbresults,
// after which dbnextrow steps through the rows. What dbdata points to belongs to db-lib and holds
// for the current row only, so a caller copies what it keeps. dbopen is a macro of the header, so
// the function forwarded is tdsdbopen.
TS_CLIENT_LIBRARY("libsybdb.so.5")

TS_CLIENT_FORWARD(RETCODE, dbinit, (void), ())
TS_CLIENT_FORWARD(EHANDLEFUNC, dberrhandle, (EHANDLEFUNC handler), (handler))
TS_CLIENT_FORWARD(MHANDLEFUNC, dbmsghandle, (MHANDLEFUNC handler), (handler))
TS_CLIENT_FORWARD(RETCODE, dbsetlogintime, (int seconds), (seconds))
TS_CLIENT_FORWARD(LOGINREC*, dblogin, (void), ())
TS_CLIENT_FORWARD(void, dbloginfree, (LOGINREC * login), (login))
TS_CLIENT_FORWARD(RETCODE, dbsetlname, (LOGINREC * login, const char* value, int which), (login, value, which))
TS_CLIENT_FORWARD(RETCODE, dbsetlbool, (LOGINREC * login, int value, int which), (login, value, which))
TS_CLIENT_FORWARD(RETCODE, dbsetlversion, (LOGINREC * login, BYTE version), (login, version))
TS_CLIENT_FORWARD(DBPROCESS*, tdsdbopen, (LOGINREC * login, const char* server, int msdblib), (login, server, msdblib))
TS_CLIENT_FORWARD(void, dbclose, (DBPROCESS * dbproc), (dbproc))
TS_CLIENT_FORWARD(DBBOOL, dbdead, (DBPROCESS * dbproc), (dbproc))
TS_CLIENT_FORWARD(int, dbiordesc, (DBPROCESS * dbproc), (dbproc))
TS_CLIENT_FORWARD(void, dbsetuserdata, (DBPROCESS * dbproc, BYTE* ptr), (dbproc, ptr))
TS_CLIENT_FORWARD(BYTE*, dbgetuserdata, (DBPROCESS * dbproc), (dbproc))
TS_CLIENT_FORWARD(void, dbsetinterrupt, (DBPROCESS * dbproc, DB_DBCHKINTR_FUNC check, DB_DBHNDLINTR_FUNC handle),
                  (dbproc, check, handle))
TS_CLIENT_FORWARD(RETCODE, dbcmd, (DBPROCESS * dbproc, const char command[]), (dbproc, command))
TS_CLIENT_FORWARD(void, dbfreebuf, (DBPROCESS * dbproc), (dbproc))
TS_CLIENT_FORWARD(RETCODE, dbsqlexec, (DBPROCESS * dbproc), (dbproc))
TS_CLIENT_FORWARD(RETCODE, dbsqlok, (DBPROCESS * dbproc), (dbproc))
TS_CLIENT_FORWARD(RETCODE, dbresults, (DBPROCESS * dbproc), (dbproc))
TS_CLIENT_FORWARD(RETCODE, dbcancel, (DBPROCESS * dbproc), (dbproc))
TS_CLIENT_FORWARD(int, dbnumcols, (DBPROCESS * dbproc), (dbproc))
TS_CLIENT_FORWARD(char*, dbcolname, (DBPROCESS * dbproc, int column), (dbproc, column))
TS_CLIENT_FORWARD(int, dbcoltype, (DBPROCESS * dbproc, int column), (dbproc, column))
TS_CLIENT_FORWARD(DBINT, dbcollen, (DBPROCESS * dbproc, int column), (dbproc, column))
TS_CLIENT_FORWARD(RETCODE, dbtablecolinfo, (DBPROCESS * dbproc, DBINT column, DBCOL* pdbcol), (dbproc, column, pdbcol))
TS_CLIENT_FORWARD(STATUS, dbnextrow, (DBPROCESS * dbproc), (dbproc))
TS_CLIENT_FORWARD(BYTE*, dbdata, (DBPROCESS * dbproc, int column), (dbproc, column))
TS_CLIENT_FORWARD(DBINT, dbdatlen, (DBPROCESS * dbproc, int column), (dbproc, column))
TS_CLIENT_FORWARD(DBINT, dbconvert,
                  (DBPROCESS * dbproc, int srctype, const BYTE* src, DBINT srclen, int desttype, BYTE* dest, DBINT destlen),
                  (dbproc, srctype, src, srclen, desttype, dest, destlen))
TS_CLIENT_FORWARD(RETCODE, dbrpcinit, (DBPROCESS * dbproc, const char rpcname[], DBSMALLINT options), (dbproc, rpcname, options))
TS_CLIENT_FORWARD(RETCODE, dbrpcparam,
                  (DBPROCESS * dbproc, const char paramname[], BYTE status, int type, DBINT maxlen, DBINT datalen, BYTE* value),
                  (dbproc, paramname, status, type, maxlen, datalen, value))
TS_CLIENT_FORWARD(RETCODE, dbrpcsend, (DBPROCESS * dbproc), (dbproc))
