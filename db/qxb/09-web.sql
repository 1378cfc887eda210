/* The portal's own parameters: one row per switch or setting, by fixed id, values as text. The
   payroll system maintains them; the portal only reads them. */

CREATE TABLE QXBWEBPARAMS (
  ID INTER NOT NULL,
  KEYNAME VC70 NOT NULL,
  KEYVALUE VC512,
  CONSTRAINT PK_QXBWEBPARAMS PRIMARY KEY (ID)
);

COMMIT;
