// Named database sequences read and advanced through SQL, and the factory that picks the kind of
// sequence from a connection's driver.
#ifndef QXB_FRAMEWORK_DATA_GENERATOR_INTF_H
#define QXB_FRAMEWORK_DATA_GENERATOR_INTF_H

#include <cstdint>
#include <memory>
#include <string>

namespace qxb {

// Handed out as std::shared_ptr. A generator belongs to one caller on one thread; uniqueness of
// the values rests on the database's sequence step. Every failure is an exception (std::
// runtime_error, or the data layer's DbError with the driver's text).
class IGenerator {
 public:
  virtual ~IGenerator() = default;
  // Advances the sequence by AIncrement in one database step and returns its new value: the
  // caller owns the AIncrement values up to it. 0 reads the value without changing it.
  virtual int64_t NextValue(int AIncrement) = 0;
  // The sequence's value, unchanged.
  virtual int64_t CurrentValue() = 0;
  // Names the sequence; returns this generator.
  virtual std::shared_ptr<IGenerator> SetGenerator(const std::string& AName) = 0;
  // Names the sequence of a table, found in the catalogue; throws when it has none.
  virtual std::shared_ptr<IGenerator> SetGeneratorByTable(const std::string& ATable) = 0;
  // Names the sequence behind a table's column; throws when it has none.
  virtual std::shared_ptr<IGenerator> SetGeneratorByColumn(const std::string& ATable,
                                                           const std::string& AColumn) = 0;
  // Sets the sequence to AValue.
  virtual void SetValue(int64_t AValue) = 0;
};

// Handed out as std::shared_ptr. Always hands out its one generator, so naming a second sequence
// renames the object an earlier caller holds. A factory made for a connection that is neither
// Firebird nor PostgreSQL has no generator: each operation throws std::runtime_error.
class IGeneratorFactory {
 public:
  virtual ~IGeneratorFactory() = default;
  virtual std::shared_ptr<IGenerator> Generator() = 0;
  virtual std::shared_ptr<IGenerator> Generator(const std::string& AName) = 0;
  virtual std::shared_ptr<IGenerator> GeneratorByColumn(const std::string& ATable,
                                                        const std::string& AColumn) = 0;
  virtual std::shared_ptr<IGenerator> GeneratorByTable(const std::string& ATable) = 0;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_GENERATOR_INTF_H
