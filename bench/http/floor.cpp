// The floor and the ceiling of bench/http/run.sh: the module's own statements run straight
// through the Firebird OO API, each prepared once per attachment, in a read-only read-committed
// transaction kept per attachment.
//
//   bench_http_floor capture --db ADDR --user USER --out FILE
//     writes the text of every statement the other attachments of the database hold prepared
//     (the module's, after a warm-up), separated by lines "--;"
//   bench_http_floor run --db ADDR --user USER --sql FILE [--params V1,V2,...] [--registros N]
//                        [--authorize URL --token TOKEN] [--seconds S] [--attachments N]
//                        [--pace-us U]
//     runs the statements of FILE in turn for S seconds on N attachments (one thread each) and
//     prints "requests/s p50_ms p99_ms". A parameter value "@REG" is a random registration of
//     the bench's workers (6 digits from 100000 + [0, N)). With --authorize each run also makes
//     the authorization call the module makes (GET, bearer token) on a kept connection. With
//     --pace-us each run also keeps the processor busy for U microseconds, a third before the
//     authorization call, a third between it and the statements and a third after them, as a
//     service does its own work between its calls; that time is not counted in p50 and p99, so
//     they show what the calls themselves take at that pace.
//
// The database password comes from the environment (QXB_DB_PASSWORD_QXB), never the command line.
#include <curl/curl.h>
#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Firebird;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string mode, db, user, out, sql_file, params, authorize, token;
  int registros = 5000, attachments = 1;
  double seconds = 10, pace_us = 0;
};

Options parse(int argc, char** argv) {
  Options o;
  if (argc < 2) throw std::runtime_error("usage: bench_http_floor capture|run ...");
  o.mode = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--db")
      o.db = v;
    else if (k == "--user")
      o.user = v;
    else if (k == "--out")
      o.out = v;
    else if (k == "--sql")
      o.sql_file = v;
    else if (k == "--params")
      o.params = v;
    else if (k == "--registros")
      o.registros = std::stoi(v);
    else if (k == "--authorize")
      o.authorize = v;
    else if (k == "--token")
      o.token = v;
    else if (k == "--seconds")
      o.seconds = std::stod(v);
    else if (k == "--attachments")
      o.attachments = std::stoi(v);
    else if (k == "--pace-us")
      o.pace_us = std::stod(v);
    else
      throw std::runtime_error("unknown option " + k);
  }
  return o;
}

IMaster* master() { return fb_get_master_interface(); }

struct Db {
  ThrowStatusWrapper st{master()->getStatus()};
  IAttachment* att = nullptr;
  ITransaction* tx = nullptr;

  Db(const Options& o) {
    IUtil* util = master()->getUtilInterface();
    IXpbBuilder* dpb = util->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    const char* pw = std::getenv("QXB_DB_PASSWORD_QXB");
    dpb->insertString(&st, isc_dpb_user_name, o.user.c_str());
    if (pw != nullptr) dpb->insertString(&st, isc_dpb_password, pw);
    dpb->insertString(&st, isc_dpb_lc_ctype, "WIN1252");
    IProvider* prov = master()->getDispatcher();
    att = prov->attachDatabase(&st, o.db.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    dpb->dispose();
    prov->release();
    static const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                        isc_tpb_rec_version, isc_tpb_nowait};
    tx = att->startTransaction(&st, sizeof tpb, tpb);
  }
  ~Db() {
    tx->commit(&st);
    att->detach(&st);
    st.dispose();
  }
};

// One statement prepared once, its inputs bound as text.
struct Prepared {
  IStatement* stmt;
  IMessageMetadata* out;
  std::vector<unsigned char> out_buffer;
  unsigned inputs;
  bool select;

  Prepared(Db& db, const std::string& sql) {
    stmt = db.att->prepare(&db.st, db.tx, 0, sql.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA);
    out = stmt->getOutputMetadata(&db.st);
    out_buffer.resize(out->getMessageLength(&db.st));
    IMessageMetadata* in = stmt->getInputMetadata(&db.st);
    inputs = in->getCount(&db.st);
    in->release();
    select = stmt->getType(&db.st) == isc_info_sql_stmt_select;
  }

  void run(Db& db, const std::vector<std::string>& values) {
    IMessageMetadata* meta = nullptr;
    std::vector<unsigned char> buffer;
    if (inputs > 0) {
      IMessageMetadata* in = stmt->getInputMetadata(&db.st);
      IMetadataBuilder* b = in->getBuilder(&db.st);
      for (unsigned i = 0; i < inputs; ++i) {
        b->setType(&db.st, i, SQL_VARYING);
        b->setLength(&db.st, i, static_cast<unsigned>(std::max<size_t>(1, values.at(i).size())));
      }
      meta = b->getMetadata(&db.st);
      b->release();
      in->release();
      buffer.assign(meta->getMessageLength(&db.st), 0);
      for (unsigned i = 0; i < inputs; ++i) {
        auto len = static_cast<uint16_t>(values[i].size());
        unsigned char* p = &buffer[meta->getOffset(&db.st, i)];
        std::memcpy(p, &len, 2);
        std::memcpy(p + 2, values[i].data(), len);
        std::memset(&buffer[meta->getNullOffset(&db.st, i)], 0, 2);
      }
    }
    if (select) {
      IResultSet* rs = stmt->openCursor(&db.st, db.tx, meta, buffer.data(), out, 0);
      while (rs->fetchNext(&db.st, out_buffer.data()) == IStatus::RESULT_OK) {
      }
      rs->close(&db.st);
    } else {
      stmt->execute(&db.st, db.tx, meta, buffer.data(), out, out_buffer.data());
    }
    if (meta != nullptr) meta->release();
  }
};

std::vector<std::string> read_statements(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line, current;
  while (std::getline(in, line)) {
    if (line == "--;") {
      if (!current.empty()) out.push_back(current.substr(0, current.size() - 1));
      current.clear();
    } else {
      current += line + "\n";
    }
  }
  return out;
}

void capture(const Options& o) {
  Db db(o);
  IStatement* stmt =
      db.att->prepare(&db.st, db.tx, 0,
                      "SELECT DISTINCT CAST(MON$SQL_TEXT AS VARCHAR(8000)) FROM MON$STATEMENTS "
                      "WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION",
                      3, IStatement::PREPARE_PREFETCH_METADATA);
  IMessageMetadata* out = stmt->getOutputMetadata(&db.st);
  std::vector<unsigned char> buffer(out->getMessageLength(&db.st));
  IResultSet* rs = stmt->openCursor(&db.st, db.tx, nullptr, nullptr, out, 0);
  std::ofstream file(o.out);
  while (rs->fetchNext(&db.st, buffer.data()) == IStatus::RESULT_OK) {
    uint16_t len;
    std::memcpy(&len, &buffer[out->getOffset(&db.st, 0)], 2);
    file << std::string(reinterpret_cast<char*>(&buffer[out->getOffset(&db.st, 0)]) + 2, len)
         << "\n--;\n";
  }
  rs->close(&db.st);
  out->release();
  stmt->free(&db.st);
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

struct Worker {
  std::vector<double> ms;
  long done = 0;
};

void run(const Options& o) {
  std::vector<std::string> sqls = read_statements(o.sql_file);
  if (sqls.empty()) throw std::runtime_error("no statements in " + o.sql_file);
  std::vector<std::string> params;
  std::stringstream ps(o.params);
  for (std::string v; std::getline(ps, v, ',');) params.push_back(v);
  std::vector<Worker> workers(o.attachments);
  std::atomic<bool> go{false}, stop{false};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < o.attachments; ++t) {
    threads.emplace_back([&, t] {
      try {
        Db db(o);
        std::vector<Prepared> prepared;
        for (const auto& s : sqls) prepared.emplace_back(db, s);
        CURL* curl = nullptr;
        curl_slist* headers = nullptr;
        if (!o.authorize.empty()) {
          curl = curl_easy_init();
          headers = curl_slist_append(headers, ("Authorization: Bearer " + o.token).c_str());
          curl_easy_setopt(curl, CURLOPT_URL, o.authorize.c_str());
          curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
          curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
          curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
        }
        std::mt19937 rng(t + 1);
        std::uniform_int_distribution<int> pick(0, o.registros - 1);
        ++ready;
        while (!go) std::this_thread::yield();
        Worker& w = workers[t];
        // Busy, not asleep: the thread keeps its processor as a service doing its own work does.
        auto busy = [](double us) {
          if (us <= 0) return;
          const auto until = Clock::now() + std::chrono::nanoseconds(static_cast<long>(us * 1e3));
          while (Clock::now() < until) {
          }
        };
        while (!stop) {
          busy(o.pace_us / 3);
          auto start = Clock::now();
          if (curl != nullptr) {
            curl_easy_perform(curl);
            const auto before = Clock::now();
            busy(o.pace_us / 3);
            start += Clock::now() - before;
            long code = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
            if (code != 204) throw std::runtime_error("authorize answered " + std::to_string(code));
          }
          std::vector<std::string> values = params;
          for (auto& v : values)
            if (v == "@REG") v = std::to_string(100000 + pick(rng));
          for (auto& p : prepared) p.run(db, values);
          w.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          ++w.done;
          busy(o.pace_us / 3);
        }
        if (curl != nullptr) {
          curl_slist_free_all(headers);
          curl_easy_cleanup(curl);
        }
      } catch (const FbException& e) {
        char buf[1024];
        master()->getUtilInterface()->formatStatus(buf, sizeof buf, e.getStatus());
        std::fprintf(stderr, "bench_http_floor: %s\n", buf);
        std::_Exit(1);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_http_floor: %s\n", e.what());
        std::_Exit(1);
      }
    });
  }
  while (ready < o.attachments) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  stop = true;
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  long total = 0;
  for (auto& w : workers) {
    all.insert(all.end(), w.ms.begin(), w.ms.end());
    total += w.done;
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    return all.empty() ? 0 : all[static_cast<size_t>(p * (all.size() - 1))];
  };
  std::printf("%.0f %.3f %.3f\n", total / elapsed, pct(0.5), pct(0.99));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options o = parse(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (o.mode == "capture")
      capture(o);
    else if (o.mode == "run")
      run(o);
    else
      throw std::runtime_error("unknown mode " + o.mode);
  } catch (const FbException& e) {
    char buf[1024];
    master()->getUtilInterface()->formatStatus(buf, sizeof buf, e.getStatus());
    std::fprintf(stderr, "bench_http_floor: %s\n", buf);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_http_floor: %s\n", e.what());
    return 1;
  }
  return 0;
}
