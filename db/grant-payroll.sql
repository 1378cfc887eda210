/* The module's access to a payroll database that another user owns (the payroll system's, to
   which the portal's tables were added): reading and writing every table and taking values from
   every sequence, for the user KDWQXB. Run by the database's owner or SYSDBA:
     isql-fb -user SYSDBA -i db/grant-payroll.sql SERVER/PORT:DATABASE
   (the password from ISC_PASSWORD). Running it again changes nothing. */
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE name VARCHAR(63);
BEGIN
  FOR SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS
      WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL INTO :name DO
    EXECUTE STATEMENT 'GRANT SELECT, INSERT, UPDATE, DELETE ON "' || name || '" TO USER KDWQXB';
  FOR SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS
      WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 INTO :name DO
    EXECUTE STATEMENT 'GRANT USAGE ON SEQUENCE "' || name || '" TO USER KDWQXB';
END^
SET TERM ;^
COMMIT;
