/* The portal's own table, which the payroll system neither reads nor writes: one row per kind of
   request (its table), company and registration. A new request's transaction writes its row
   (UPDATE) before it checks the request against the stored ones and inserts it, and keeps it
   until it ends, so two such writes for one worker and kind never interleave, whichever host or
   process runs them. The portal makes a row on the worker's first request of the kind, inserted
   and committed on its own first; the values are the request's own, trimmed (empty when
   absent). */

CREATE TABLE QXBWEBSOLICITACAOTRAVA (
  TABELA VARCHAR(31) NOT NULL,
  EMPRESA VARCHAR(32) NOT NULL,
  REGISTRO VARCHAR(32) NOT NULL,
  CONSTRAINT PK_QXBWEBSOLICITACAOTRAVA PRIMARY KEY (TABELA, EMPRESA, REGISTRO)
);

COMMIT;
