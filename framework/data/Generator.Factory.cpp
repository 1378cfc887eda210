/*
 * Picks a sequence generator from the DriverID in the lines registered for the connection's
 * definition: FB gets the Firebird one and PG the PostgreSQL one. Any other driver, or none,
 * leaves no generator, so every generator call throws.
 */
#include "framework/data/Generator.Factory.h"

#include <stdexcept>

#include "framework/data/Generator.Firebird.h"
#include "framework/data/Generator.Postgres.h"
#include "framework/utils/text_utils.h"
#include "platform/db/manager.h"

namespace qxb {

namespace {

bool is_driver_line(const std::string& line) {
  constexpr std::string_view key = "DriverID=";
  // Only the first nine characters are compared, ignoring case, so "driverid=PG" also matches.
  return text::iequals(std::string_view(line).substr(0, key.size()), key);
}

}  // namespace

std::string connection_driver_id(const db::Connection& connection) {
  auto lines = db::ConnectionManager::Instance().Lines(connection.ConnectionDefName());
  // A definition the manager does not know yields "", which then leaves no generator.
  if (!lines) return "";
  for (const std::string& line : *lines) {
    // The first matching line wins, and its value after the first '=' is trimmed, so "DriverID= FB
    // " gives "FB".
    if (is_driver_line(line)) return text::trim(line.substr(line.find('=') + 1));
  }
  return "";
}

std::shared_ptr<IGeneratorFactory> TGenIdFactory::GetInstance(db::Connection* AFDConnection) {
  if (!AFDConnection) throw std::runtime_error("A conexão não está definida");
  return std::make_shared<TGenIdFactory>(AFDConnection);
}

TGenIdFactory::TGenIdFactory(db::Connection* AFDConnection)
    : FConnection(AFDConnection), driver_(connection_driver_id(*AFDConnection)) {
  if (driver_ == "FB") {
    FGenerator = std::make_shared<TGenIdFirebird>(FConnection);
  } else if (driver_ == "PG") {
    FGenerator = std::make_shared<TGenIdPostgres>(FConnection);
  }
}

IGenerator& TGenIdFactory::chosen() {
  if (!FGenerator) {
    throw std::runtime_error("Não há generator para o driver \"" + driver_ + "\" da conexão");
  }
  return *FGenerator;
}

std::shared_ptr<IGenerator> TGenIdFactory::Generator() {
  // Called only for its throw, so an unsupported driver fails here instead of returning nullptr.
  chosen();
  return FGenerator;
}

std::shared_ptr<IGenerator> TGenIdFactory::Generator(const std::string& AName) {
  return chosen().SetGenerator(AName);
}

std::shared_ptr<IGenerator> TGenIdFactory::GeneratorByColumn(const std::string& ATable,
                                                             const std::string& AColumn) {
  return chosen().SetGeneratorByColumn(ATable, AColumn);
}

std::shared_ptr<IGenerator> TGenIdFactory::GeneratorByTable(const std::string& ATable) {
  return chosen().SetGeneratorByTable(ATable);
}

}  // namespace qxb
