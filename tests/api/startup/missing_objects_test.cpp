/*
 * Tests how a database error becomes a sentence naming an object the portal itself needs, and how
 * failed requests report it. The first test feeds `missing_object_sentence` errors built the way
 * the engine gives them: a text, a list of codes and arguments tied to positions in that list. The
 * cases show that the object's name is read from the arguments and not from the text, and that
 * payroll-owned objects get no sentence. The second test sends five POSTs through a `web::App`
 * whose handler throws one queued error per request. It then checks that `MissingObjectReporter`
 * adds the sentence only to the first failure of each object.
 */
#include "api/startup/missing_objects.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/response/verdict.h"
#include "platform/db/error.h"
#include "platform/web/middlewares.h"
#include "tests/support/written_file.h"

namespace qxb {
namespace {

// The command each expected sentence quotes after "add it with", followed by the target it
// updates: qxb, pzx or fluxo.
constexpr char kCommand[] = "/opt/qxb/db/update-db.sh";

// The engine's error of a statement that names `name` after `marker`, as the engine gives it: the
// text, and the name as the argument of the error that follows `code`.
db::DbError unknown(long code, const std::string& marker, const std::string& name) {
  constexpr long kDsqlError = 335544569, kSqlError = 335544436, kRandom = 335544382,
                 kLineColumn = 335545011;
  // `code` sits third in the code list, so the lookup must search past the leading codes. The name
  // is tied to position 3, the code right after `code`, as the comment above says.
  return db::DbError("Dynamic SQL Error\n-SQL error code = -204\n-" + marker + "\n-" + name +
                         "\n-At line 1, column 23",
                     {kDsqlError, kSqlError, code, kRandom, kLineColumn}, 0, {{3, name}});
}

db::DbError sequence_unknown(const std::string& name) {
  constexpr long kInvalidBlr = 335544343;
  // Here the name is tied to position 1, the place of `kSequenceUnknown` in the code list.
  return db::DbError("invalid request BLR at offset 47\n-generator " + name + " is not defined",
                     {kInvalidBlr, db::kSequenceUnknown}, 0, {{1, name}});
}

db::DbError no_permission(const std::string& access, const std::string& kind,
                          const std::string& name) {
  // All three arguments are tied to position 0, the single code. The EXECUTE PROCEDURE case below
  // shows that the kind must be TABLE for a sentence to follow.
  return db::DbError("no permission for " + access + " access to " + kind + " " + name,
                     {db::kNoPermission}, 0, {{0, access}, {0, kind}, {0, name}});
}

db::DbError table_unknown(const std::string& name) {
  return unknown(db::kTableUnknown, "Table unknown", name);
}

TEST(MissingObjectSentence, NamesTheObjectsOfThePortalsOwnOnly) {
  // The column cases show the table being worked out: the alias prefix "E." becomes EMPRESA, and
  // the bare DIASGOZORESTANTE is placed on FERIAS. Only the table and sequence cases carry the
  // command that adds the object.
  struct Case {
    db::DbError error;
    std::string sentence;  // "" when nothing is named
  } cases[] = {
      {table_unknown("QXBWEBSOLICITACAOTRAVA"),
       "the payroll database lacks the table QXBWEBSOLICITACAOTRAVA of the portal's own: add it "
       "with /opt/qxb/db/update-db.sh qxb DATABASE --server HOST/PORT, DATABASE, HOST and PORT "
       "being bancoQxb, servidorQxb and portaQxb of files/setup.json"},
      {table_unknown("GR_PROCESSOS_SERVIDOR"),
       "the server-process records' database lacks the table GR_PROCESSOS_SERVIDOR of the "
       "portal's own: add it with /opt/qxb/db/update-db.sh pzx DATABASE"},
      {table_unknown("DOC_DICIONARIO_TABELA"),
       "the workflow database lacks the table DOC_DICIONARIO_TABELA of the portal's own: add it "
       "with /opt/qxb/db/update-db.sh fluxo DATABASE --server HOST/PORT, DATABASE, HOST and PORT "
       "being bancoFluxo, servidorFluxo and portaFluxo"},
      {unknown(db::kColumnUnknown, "Column unknown", "E.QXBWEB_EMAIL_SMTP"),
       "the payroll database lacks the column EMPRESA.QXBWEB_EMAIL_SMTP of the portal's own"},
      {unknown(db::kColumnUnknown, "Column unknown", "DIASGOZORESTANTE"),
       "the payroll database lacks the column FERIAS.DIASGOZORESTANTE of the portal's own"},
      {sequence_unknown("GEN_GR_PROCESSOS_SERVIDOR"),
       "the server-process records' database lacks the sequence GEN_GR_PROCESSOS_SERVIDOR of the "
       "portal's own: add it with /opt/qxb/db/update-db.sh pzx"},
      {no_permission("INSERT", "TABLE", "QXBWEBSOLICITACAOTRAVA"),
       "the payroll database lacks the module user's rights on the table QXBWEBSOLICITACAOTRAVA "
       "of the portal's own"},
      // The name comes from the error's arguments, whatever language its text is in.
      {db::DbError("Tabela desconhecida: QXBWEBSOLICITACAOTRAVA", {db::kTableUnknown}, 0,
                   {{0, "QXBWEBSOLICITACAOTRAVA"}}),
       "the payroll database lacks the table QXBWEBSOLICITACAOTRAVA of the portal's own"},
      // The payroll system's own objects are not the update's to add.
      {table_unknown("TRABALHADOR"), ""},
      {table_unknown("MOVIMENTO"), ""},
      {unknown(db::kColumnUnknown, "Column unknown", "REGISTRO"), ""},
      {no_permission("SELECT", "TABLE", "EMPRESA"), ""},
      // Rights on a procedure of that name, not on the table.
      {no_permission("EXECUTE", "PROCEDURE", "QXBWEBSOLICITACAOTRAVA"), ""},
      {db::DbError("lock conflict on no wait transaction", 335544345), ""},
      // A text alone, with no error of the engine behind it, names nothing.
      {db::DbError("Table unknown\n-QXBWEBSOLICITACAOTRAVA"), ""},
      {db::DbError("Table unknown", {db::kTableUnknown}), ""},
  };
  for (const Case& c : cases) {
    // Each failure message shows which case's error it came from.
    SCOPED_TRACE(c.error.what());
    const std::optional<std::string> sentence = missing_object_sentence(c.error, kCommand);
    if (c.sentence.empty()) {
      // `*sentence` is streamed only when the expectation fails, that is, when the optional holds
      // a value, so the dereference is never made on an empty one.
      EXPECT_FALSE(sentence) << *sentence;
    } else {
      ASSERT_TRUE(sentence);
      // `rfind(x, 0) == 0` holds only when the sentence starts with the expected text. Whatever
      // follows, such as the owner/SYSDBA note in the reporter test, is not checked here.
      EXPECT_EQ(sentence->rfind(c.sentence, 0), 0u) << *sentence;
    }
  }
}

using testing::written;

// The line of a failed request names a missing object of the portal's own with the command that
// adds it the first time; the later failures are named by their text alone.
TEST(MissingObjectReporter, NamesEachMissingObjectOnceInTheLineOfTheFailedRequest) {
  // The reporter's lines go to this temporary file, and `written(out)` reads them back.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  MissingObjectReporter reporter(kCommand);
  web::App app;
  app.router().SetPrefix("/api/qxb");
  // The reporter's `FirstSentence` decides what each line gets. The test shows it giving a
  // sentence only on the first failure of an object and nothing on later ones.
  app.Use(ReportFailures(
      out, [&reporter](const std::exception& error) { return reporter.FirstSentence(error); }));
  // This answers each thrown error with `AnswerFailure`; the status it sets, 500, closes every
  // logged line as "(answered 500)".
  app.Use(web::HandleException(nullptr, AnswerFailure));
  // A single error object is copied into two throws, so a repeat can only be recognised by the
  // object's name, not by identity.
  const db::DbError trava = table_unknown("QXBWEBSOLICITACAOTRAVA");
  std::vector<std::function<void()>> failures = {
      [&] { throw trava; }, [&] { throw trava; },
      // Not a database's error, though its text says so; then a payroll table; then another
      // object.
      [&] { throw std::runtime_error(trava.what()); }, [] { throw table_unknown("TRABALHADOR"); },
      [] { throw table_unknown("QXBWEBSOLICITACAOCURSOEXTRA"); }};
  size_t next = 0;
  // `next++` gives each request the next thrower in order. With five requests and five throwers,
  // `at()` never goes past the end.
  app.Post("solicitacoes/:kind", [&](web::Request&, web::Response&) { failures.at(next++)(); });
  for (const char* kind : {"ferias", "ferias", "ferias", "ferias", "curso-extracurricular"}) {
    web::Request request;
    request.method = "POST";
    request.path = std::string("/api/qxb/solicitacoes/") + kind;
    web::Response response;
    app.Handle(request, response);
    EXPECT_EQ(response.status, 500) << kind;
  }

  // In the log, the engine's newlines appear as a backslash followed by n, which keeps each
  // failure on one line.
  const std::string driver_text = "Dynamic SQL Error\\n-SQL error code = -204\\n-Table unknown\\n-";
  // The first TRAVA failure gets the sentence; the repeat and the `runtime_error` get the driver
  // text alone. TRABALHADOR gets no sentence because it is a payroll table, and the new portal
  // table CURSOEXTRA gets a full sentence again.
  EXPECT_EQ(written(out),
            "qxb: POST /api/qxb/solicitacoes/ferias failed: the payroll database lacks the table "
            "QXBWEBSOLICITACAOTRAVA of the portal's own: add it with /opt/qxb/db/update-db.sh qxb "
            "DATABASE --server HOST/PORT, DATABASE, HOST and PORT being bancoQxb, servidorQxb and "
            "portaQxb of files/setup.json (as the database's owner or SYSDBA; README.md, \"Bring "
            "up to date\"): " +
                driver_text + "QXBWEBSOLICITACAOTRAVA\\n-At line 1, column 23 (answered 500)\n" +
                "qxb: POST /api/qxb/solicitacoes/ferias failed: " + driver_text +
                "QXBWEBSOLICITACAOTRAVA\\n-At line 1, column 23 (answered 500)\n" +
                "qxb: POST /api/qxb/solicitacoes/ferias failed: " + driver_text +
                "QXBWEBSOLICITACAOTRAVA\\n-At line 1, column 23 (answered 500)\n" +
                "qxb: POST /api/qxb/solicitacoes/ferias failed: " + driver_text +
                "TRABALHADOR\\n-At line 1, column 23 (answered 500)\n" +
                "qxb: POST /api/qxb/solicitacoes/curso-extracurricular failed: the payroll "
                "database lacks the table QXBWEBSOLICITACAOCURSOEXTRA of the portal's own: add it "
                "with /opt/qxb/db/update-db.sh qxb DATABASE --server HOST/PORT, DATABASE, HOST "
                "and PORT being bancoQxb, servidorQxb and portaQxb of files/setup.json (as the "
                "database's owner or SYSDBA; README.md, \"Bring up to date\"): " +
                driver_text +
                "QXBWEBSOLICITACAOCURSOEXTRA\\n-At line 1, column 23 (answered 500)\n");
  // The file is closed only after `written` has read it.
  std::fclose(out);
}

}  // namespace
}  // namespace qxb
