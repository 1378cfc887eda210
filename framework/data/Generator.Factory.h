// TGenIdFactory: the generator of a connection's database kind.
#ifndef QXB_FRAMEWORK_DATA_GENERATOR_FACTORY_H
#define QXB_FRAMEWORK_DATA_GENERATOR_FACTORY_H

#include <memory>
#include <string>

#include "framework/data/Generator.Intf.h"
#include "platform/db/connection.h"

namespace qxb {

// See IGeneratorFactory. The connection is not owned and must outlive the factory and its
// generator. Not thread-safe.
class TGenIdFactory : public IGeneratorFactory {
 public:
  // A factory for AFDConnection: Firebird when the connection's driver id is "FB", PostgreSQL
  // when "PG", otherwise none. Throws std::runtime_error "A conexão não está definida" for
  // nullptr.
  static std::shared_ptr<IGeneratorFactory> GetInstance(db::Connection* AFDConnection);

  explicit TGenIdFactory(db::Connection* AFDConnection);

  std::shared_ptr<IGenerator> Generator() override;
  std::shared_ptr<IGenerator> Generator(const std::string& AName) override;
  std::shared_ptr<IGenerator> GeneratorByColumn(const std::string& ATable,
                                                const std::string& AColumn) override;
  std::shared_ptr<IGenerator> GeneratorByTable(const std::string& ATable) override;

 private:
  IGenerator& chosen();
  db::Connection* FConnection;
  std::shared_ptr<IGenerator> FGenerator;
  std::string driver_;
};

// The driver id of the connection's definition ("FB", "PG", ...), trimmed; "" when the
// connection names no registered definition.
std::string connection_driver_id(const db::Connection& connection);

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_GENERATOR_FACTORY_H
