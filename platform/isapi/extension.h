// The extension interface between the web server (qxb-server) and the module (qxb.so).
//
// A plain C interface so that the host and the module share no C++ ABI. The host fills one
// ExtensionControlBlock per request and calls HttpExtensionProc on a worker thread; the module
// answers through the callbacks before it returns. All strings are UTF-8 byte ranges and are
// valid only for the duration of the HttpExtensionProc call that received them.
#ifndef QXB_PLATFORM_ISAPI_EXTENSION_H
#define QXB_PLATFORM_ISAPI_EXTENSION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QXB_EXTENSION_VERSION 0x00010000u

typedef struct QxbBytes {
  const char* data;
  size_t size;
} QxbBytes;

typedef struct QxbHeader {
  QxbBytes name;   // as the client sent it
  QxbBytes value;  // trimmed of surrounding blanks
} QxbHeader;

typedef struct ExtensionVersion {
  uint32_t version;  // QXB_EXTENSION_VERSION of the module's build
  // NUL-terminated: "qxb <release> (<commit>)", the commit as `git describe --always --dirty`
  // gave it when the module was built ("unknown" outside a git tree).
  char description[256];
  // Set by the host before the call: how many worker threads run HttpExtensionProc (0 when the
  // host does not say), so that the module can keep a share of them for each dependency.
  uint32_t host_workers;
} ExtensionVersion;

typedef struct ExtensionControlBlock ExtensionControlBlock;

struct ExtensionControlBlock {
  uint32_t size;  // sizeof(ExtensionControlBlock) as the host built it
  void* host_context;

  QxbBytes method;        // "GET", "POST", ...
  QxbBytes path;          // raw request target without the query string, still percent-encoded
  QxbBytes query_string;  // without the leading "?"
  QxbBytes protocol;      // "HTTP/1.1"
  QxbBytes remote_addr;   // client address as text
  const QxbHeader* headers;
  size_t header_count;
  QxbBytes body;

  // Answer callbacks. set_status and add_header may be called any number of times before
  // write_body; write_body is called once with the whole body (possibly empty; a second call
  // appends). Each returns 0 on success and a non-zero value when the host refuses the call: a
  // status outside 100-999, a header name that is not an HTTP token, a value holding CR, LF or
  // NUL, or a status or header after write_body. Content-Length, Transfer-Encoding and Connection
  // belong to the host, which ignores them here. With no set_status the status is 200.
  int (*set_status)(ExtensionControlBlock* ecb, int status);
  int (*add_header)(ExtensionControlBlock* ecb, QxbBytes name, QxbBytes value);
  int (*write_body)(ExtensionControlBlock* ecb, QxbBytes body);

  // Present when `size` covers it (a host that does not offer it leaves it null). Sends the status
  // and headers now, announcing a body of exactly `content_length` bytes, which the following
  // write_body calls send as they come instead of the host holding the whole body: each call
  // waits while the client is behind in reading and answers non-zero once the client has gone
  // away (the module should stop then). Bytes past `content_length` are refused; a module that
  // returns having sent fewer makes the host close the connection. After it, set_status and
  // add_header are refused. Answers non-zero when the answer has already begun or its status
  // allows no body.
  int (*begin_body)(ExtensionControlBlock* ecb, uint64_t content_length);

  // Present when `size` covers it (a host that does not offer it leaves it null). Makes `length`
  // bytes of the regular file open as `fd`, from `offset`, the whole body, in place of write_body
  // or begin_body: the host keeps a duplicate of the descriptor (the module still owns `fd` and
  // may close it at once) and sends the bytes after HttpExtensionProc has returned, as the client
  // takes them, without holding a worker thread. Bytes the file no longer has when their turn
  // comes (it shrank) end the answer short and the host closes the connection. After it,
  // set_status, add_header, write_body and begin_body are refused. Answers non-zero, having taken
  // nothing, when the body has already begun, the status allows no body, or `fd` is not a
  // regular file the host can duplicate; the module may then send the body another way.
  int (*send_file)(ExtensionControlBlock* ecb, int fd, uint64_t offset, uint64_t length);

  // Present when `size` covers it (a host that does not offer it leaves it 0). QXB_FROM_HOST
  // marks a request the host makes for itself, never one of a client: the host sets it only on
  // the requests of its own admin listener and of `--check`, whose paths are then the module's
  // operations routes instead of its web application:
  //   GET /check    one line per thing checked ("<what>: ok" or "<what>: FAIL <why>"): the
  //                 settings file, each database its settings name (its password variable set, an
  //                 attachment and a trivial query within the bound of the database's calls), the
  //                 authentication and notification services answering, the logs folder
  //                 writable; 200 when all hold, 503 otherwise (text/plain)
  //   GET /ready    the same lines for the databases alone; 200 or 503
  //   GET /metrics  the module's figures as a JSON object, which the host writes out:
  //                 "answers", an array of {"route" (the router's pattern), "1xx" .. "5xx"},
  //                 "databases", an array of {"name", "holders", "idle", "waiters"}, "callsCut",
  //                 and "shareRefusals" by dependency
  // Any other path is answered 404.
  uint32_t flags;
};

#define QXB_FROM_HOST 0x1u

// HttpExtensionProc results.
#define QXB_STATUS_SUCCESS 1
#define QXB_STATUS_ERROR 4

// Called once after the module is loaded, before any request. Answers 1 when the module is ready,
// 0 when its start-up failed (the host then refuses to serve).
typedef int (*GetExtensionVersionFn)(ExtensionVersion* version);
// Called for every request, from many threads at once.
typedef uint32_t (*HttpExtensionProcFn)(ExtensionControlBlock* ecb);
// Called once before the module is unloaded, after the last request has returned.
typedef int (*TerminateExtensionFn)(uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif
