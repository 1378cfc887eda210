// A 50-row, 10-column list query answered as JSON through the data layer, against the same SQL
// run straight through the Firebird OO API into a JSON string, in the same run. Prints the ratio
// (layer time / direct time). Embedded by default; over TCP when QXB_TEST_FB_SERVER (and
// QXB_TEST_FB_PORT, QXB_TEST_FB_USER, QXB_TEST_FB_PASSWORD, QXB_TEST_FB_DATA) are set.
#include <firebird/Interface.h>
#include <ibase.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/db/manager.h"
#include "platform/db/query.h"
#include "platform/serialize/dataset_json.h"
#include "platform/web/json_writer.h"

using namespace Firebird;

namespace {

// Both paths run this exact text; ORDER BY ID fixes the row order of every run.
const char* const kSql =
    "SELECT ID, NOME, CARGO, SALARIO, ADMISSAO, ALTERADO, ATIVO, DEPTO, CPF, OBS FROM FUNC "
    "ORDER BY ID";

// An unset variable reads as an empty string, so callers test empty() rather than null.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Direct reads lines[1] as "Database=<path>", so the Database entry must stay second in this list.
qxb::db::DefinitionLines definition(const std::string& path) {
  qxb::db::DefinitionLines lines = {"DriverID=FB", "Database=" + path, "CharacterSet=WIN1252",
                                    "Pooled=True", "POOL_MaximumItems=4"};
  // A set server name switches to TCP with its port and credentials; otherwise the attachment is
  // embedded as SYSDBA with no password.
  if (!env("QXB_TEST_FB_SERVER").empty()) {
    lines.push_back("Server=" + env("QXB_TEST_FB_SERVER"));
    lines.push_back("Port=" + env("QXB_TEST_FB_PORT"));
    lines.push_back("User_Name=" + env("QXB_TEST_FB_USER"));
    lines.push_back("Password=" + env("QXB_TEST_FB_PASSWORD"));
  } else {
    lines.push_back("User_Name=SYSDBA");
  }
  return lines;
}

// Creates the database and FUNC table, then inserts all 50 rows with one array execute.
void create(const qxb::db::DefinitionLines& lines) {
  qxb::db::CreateDatabase(lines, "WIN1252");
  auto c = qxb::db::Connection::FromLines(lines);
  c->ExecSQL(
      "CREATE TABLE FUNC (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60), CARGO VARCHAR(40), "
      "SALARIO NUMERIC(15,2), ADMISSAO DATE, ALTERADO TIMESTAMP, ATIVO CHAR(1), DEPTO SMALLINT, "
      "CPF CHAR(11), OBS VARCHAR(100))");
  qxb::db::Query insert(c.get());
  insert.SQL().SetText(
      "INSERT INTO FUNC VALUES (:id, :nome, 'Analista de Sistemas', :sal, '2010-03-04', "
      "'2024-05-06 07:08:09.123', 'S', 12, '12345678901', 'Observação do registro')");
  // Fifty parameter rows are bound and sent in a single Execute; SetValue(i, ...) fills row i.
  insert.SetArraySize(50);
  for (int i = 0; i < 50; ++i) {
    insert.ParamByName("id").SetValue(i, i + 1);
    insert.ParamByName("nome").SetValue(i, "João da Conceição " + std::to_string(i));
    // Row i gets the unscaled value 1234567 + i with 2 decimal places, so row 0 holds 12345.67 and
    // row 49 holds 12346.16.
    insert.ParamByName("sal").SetValue(i, qxb::db::Decimal{1234567 + i, 2});
  }
  insert.Execute();
}

// The floor: one attachment kept open (as the pool keeps one) with its read transaction, the
// statement prepared once (as the layer keeps it), run and fetched each time, every value written
// to JSON by hand.
class Direct {
 public:
  // st_ is built from master_, which works only because master_ is declared before st_.
  explicit Direct(const qxb::db::DefinitionLines& lines) : st_(master_->getStatus()) {
    IUtil* util = master_->getUtilInterface();
    IXpbBuilder* dpb = util->getXpbBuilder(&st_, IXpbBuilder::DPB, nullptr, 0);
    // substr(9) drops the 9 characters of "Database=", leaving the file path.
    std::string server = env("QXB_TEST_FB_SERVER"), db = lines[1].substr(9);
    if (!server.empty()) {
      dpb->insertString(&st_, isc_dpb_user_name, env("QXB_TEST_FB_USER").c_str());
      dpb->insertString(&st_, isc_dpb_password, env("QXB_TEST_FB_PASSWORD").c_str());
      // The remote form is "server/port:path".
      db = server + "/" + env("QXB_TEST_FB_PORT") + ":" + db;
    } else {
      dpb->insertString(&st_, isc_dpb_user_name, "SYSDBA");
    }
    // WIN1252 matches the layer's CharacterSet, so text arrives one byte per character and write
    // converts it.
    dpb->insertString(&st_, isc_dpb_lc_ctype, "WIN1252");
    IProvider* prov = master_->getDispatcher();
    att_ = prov->attachDatabase(&st_, db.c_str(), dpb->getBufferLength(&st_), dpb->getBuffer(&st_));
    dpb->dispose();
    prov->release();
    static const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                        isc_tpb_rec_version, isc_tpb_nowait};
    // One read-only, read-committed, no-wait transaction stays open for the object's life and
    // every run reads in it.
    tx_ = att_->startTransaction(&st_, sizeof tpb, tpb);
    // Prepared once with dialect 3; run reopens a cursor on it each call.
    stmt_ = att_->prepare(&st_, tx_, 0, kSql, 3, IStatement::PREPARE_PREFETCH_METADATA);
  }
  // The statement is freed before the commit and the commit comes before the detach.
  ~Direct() {
    stmt_->free(&st_);
    tx_->commit(&st_);
    att_->detach(&st_);
    st_.dispose();
  }

  // Fetches each row into one reused buffer sized to the output message and appends an object
  // keyed by the lowercased column aliases.
  std::string run() {
    IMessageMetadata* meta = stmt_->getOutputMetadata(&st_);
    std::string buffer(meta->getMessageLength(&st_), '\0');
    IResultSet* rs = stmt_->openCursor(&st_, tx_, nullptr, nullptr, meta, 0);
    unsigned count = meta->getCount(&st_);
    std::string out = "[";
    IUtil* util = master_->getUtilInterface();
    while (rs->fetchNext(&st_, buffer.data()) == IStatus::RESULT_OK) {
      // "[" alone has size 1, so a larger string means an object is already written and needs a
      // comma.
      if (out.size() > 1) out += ',';
      out += '{';
      for (unsigned i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        out += '"';
        for (const char* p = meta->getAlias(&st_, i); *p; ++p)
          out += static_cast<char>(std::tolower(*p));
        out += "\":";
        const char* data = buffer.data() + meta->getOffset(&st_, i);
        // A nonzero null indicator marks SQL NULL, and the data bytes are then not read.
        if (*reinterpret_cast<const short*>(buffer.data() + meta->getNullOffset(&st_, i))) {
          out += "null";
          continue;
        }
        // Clearing bit 0 drops the nullable flag, so both forms of a type reach the same case.
        write(out, meta->getType(&st_, i) & ~1u, meta->getScale(&st_, i), meta->getLength(&st_, i),
              data, util);
      }
      out += '}';
    }
    out += ']';
    rs->close(&st_);
    meta->release();
    return out;
  }

 private:
  static void write(std::string& out, unsigned type, int scale, unsigned length, const char* p,
                    IUtil* util) {
    char num[64];
    switch (type) {
      case SQL_VARYING:
      case SQL_TEXT: {
        // VARYING data starts with a 2-byte length; TEXT is fixed width and padded, so trailing
        // spaces are trimmed.
        size_t len = length;
        if (type == SQL_VARYING) {
          len = *reinterpret_cast<const uint16_t*>(p);
          p += 2;
        } else {
          while (len > 0 && p[len - 1] == ' ') --len;
        }
        std::string utf8;
        // Each byte is taken as a code point below 256; a byte of 0xE3 becomes C3 A3.
        for (size_t k = 0; k < len; ++k) {
          auto b = static_cast<unsigned char>(p[k]);
          if (b < 0x80) {
            utf8 += static_cast<char>(b);
          } else {
            utf8 += static_cast<char>(0xC0 | (b >> 6));
            utf8 += static_cast<char>(0x80 | (b & 0x3F));
          }
        }
        out += '"';
        qxb::web::EscapeJson(utf8, out);
        out += '"';
        break;
      }
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64: {
        // NUMERIC(15,2) arrives as an INT64 with scale -2, so 1234567 is passed to format_decimal
        // with 2 places.
        int64_t v = type == SQL_SHORT  ? *reinterpret_cast<const int16_t*>(p)
                    : type == SQL_LONG ? *reinterpret_cast<const int32_t*>(p)
                                       : *reinterpret_cast<const int64_t*>(p);
        out += scale < 0 ? qxb::db::format_decimal({v, -scale})
                         : std::string(num, std::to_chars(num, num + sizeof num, v).ptr);
        break;
      }
      case SQL_TYPE_DATE: {
        unsigned y, m, d;
        util->decodeDate(*reinterpret_cast<const ISC_DATE*>(p), &y, &m, &d);
        std::snprintf(num, sizeof num, "\"%04u-%02u-%02u\"", y, m, d);
        out += num;
        break;
      }
      case SQL_TIMESTAMP: {
        auto ts = reinterpret_cast<const ISC_TIMESTAMP*>(p);
        unsigned y, m, d, h, mi, s, f;
        util->decodeDate(ts->timestamp_date, &y, &m, &d);
        util->decodeTime(ts->timestamp_time, &h, &mi, &s, &f);
        // decodeTime gives ten-thousandths of a second; the stored .123 arrives as 1230 and prints
        // as 123.
        std::snprintf(num, sizeof num, "\"%04u-%02u-%02uT%02u:%02u:%02u.%03uZ\"", y, m, d, h, mi, s,
                      f / 10);
        out += num;
        break;
      }
      // Every FUNC column type falls in a case above; anything else is written as null.
      default:
        out += "null";
    }
  }

  IMaster* master_ = fb_get_master_interface();
  ThrowStatusWrapper st_;
  IAttachment* att_ = nullptr;
  ITransaction* tx_ = nullptr;
  IStatement* stmt_ = nullptr;
};

// Wall time of `iterations` back-to-back calls, on the steady clock.
template <typename F>
double seconds(int iterations, F f) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = 2000;
  // At most one argument is accepted.
  bool usable = argc <= 2;
  if (argc == 2) {
    const char* end = argv[1] + std::strlen(argv[1]);
    const auto [stop, error] = std::from_chars(argv[1], end, iterations);
    // The whole argument must parse: "12x" stops before its end and is rejected.
    usable = error == std::errc() && stop == end && iterations >= 4;
  }
  if (!usable) {
    std::fprintf(stderr, "usage: %s [ITERATIONS]   (a whole number, at least 4; default 2000)\n",
                 argv[0]);
    return 2;
  }
  // For example 2003 becomes 2000, and 7 becomes 4.
  iterations -= iterations % 4;  // four interleaved rounds of the same length
  // The server's data directory is used only when both it and the server are set; otherwise TMPDIR
  // or /tmp.
  std::string dir = !env("QXB_TEST_FB_SERVER").empty() && !env("QXB_TEST_FB_DATA").empty()
                        ? env("QXB_TEST_FB_DATA")
                    : env("TMPDIR").empty() ? "/tmp"
                                            : env("TMPDIR");
  // The process id in the name keeps simultaneous runs on separate files.
  std::string path = dir + "/qxb_bench_list_" + std::to_string(getpid()) + ".fdb";
  auto lines = definition(path);
  try {
    create(lines);
    // Registering the definition lets Connection("BENCH_LIST") draw pooled attachments.
    qxb::db::ConnectionManager::Instance().AddIfMissing("BENCH_LIST", lines);
    Direct direct(lines);
    // Adding up each output's size keeps both JSON results in use; the total is printed.
    size_t sink = 0;
    auto layer = [&] {
      qxb::db::Connection c("BENCH_LIST");
      qxb::db::Query q(&c);
      q.Open(kSql);
      sink += qxb::serialize::to_json_array_text(q).size();
    };
    auto floor = [&] { sink += direct.run().size(); };
    // Untimed warm-up: with 2000 iterations each path runs 201 times first.
    seconds(iterations / 10 + 1, layer);
    seconds(iterations / 10 + 1, floor);
    double t_layer = 0, t_floor = 0;
    for (int round = 0; round < 4; ++round) {  // interleaved so drift hits both alike
      // Each round times the direct path first, then the layer, over a quarter of the iterations.
      t_floor += seconds(iterations / 4, floor);
      t_layer += seconds(iterations / 4, layer);
    }
    std::printf("mode: %s, %d iterations of 50 rows x 10 columns\n",
                env("QXB_TEST_FB_SERVER").empty() ? "embedded" : "tcp", iterations);
    std::printf("direct OO API: %.1f us/query\n", t_floor / iterations * 1e6);
    std::printf("data layer + JSON: %.1f us/query\n", t_layer / iterations * 1e6);
    // A ratio above 1 means the layer is slower than the direct path.
    std::printf("ratio: %.3f (bytes %zu)\n", t_layer / t_floor, sink);
  } catch (const std::exception& e) {
    // A failure is reported but cleanup still runs and the exit code stays 0.
    std::fprintf(stderr, "bench failed: %s\n", e.what());
  }
  // Direct has already detached when the try block ended; shutting the pool down before the drop
  // releases the layer's attachments.
  qxb::db::ConnectionManager::Instance().Shutdown();
  try {
    qxb::db::DropDatabase(lines);
  } catch (const std::exception&) {
    // If the drop throws, the database file is deleted directly.
    unlink(path.c_str());
  }
  return 0;
}
