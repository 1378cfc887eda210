/* The vacation and premium-leave requests. In the demo the server takes the oldest open
   acquisition period (the employee does not choose it) and the employee names the month of
   payment, so a request for a coming month passes the deadline of web parameter 13 on any day.
   A request must take the whole of its period's remaining days or half of them. The payroll
   references of the demo are all closed, so the closed-reference block stays off. */

UPDATE QXBWEBPARAMS SET KEYVALUE = 'T' WHERE ID IN (22, 23, 53, 55, 56, 57);
UPDATE QXBWEBPARAMS SET KEYVALUE = 'F' WHERE ID IN (52, 54);
UPDATE QXBWEBPARAMS SET KEYVALUE = 'N' WHERE ID = 84;

/* Days still to be enjoyed of each vacation period: those not yet paid out. */
UPDATE FERIAS SET DIASGOZORESTANTE = IIF(PAGO = 'S', 0, DIASPAGTORESTANTE);

/* A few requests already filed, relative to this year (Y): Ana's July vacation, approved and
   answered; Daniel's vacation for next January and his premium leave for next February, both
   pending (filed while the approval e-mails were off, so without hash or manager); Ana's premium
   leave of April, approved. */
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE Y INTEGER;
BEGIN
  Y = EXTRACT(YEAR FROM CURRENT_DATE);

  INSERT INTO QXBWEBSOLICITACAOFERIAS (ID, EMPRESA, REGISTRO, DIASABONO, SITUACAO,
    TIMESTAMPSOLICITACAO, TEXTO_SOLICITACAO, REGISTRO_RESPONSAVEL, SITUACAO_RESPONSAVEL, HASH,
    GOZOINI, GOZOFIM, PERIODO_AQUISITIVO, PAGTOANO, PAGTOMES, TEXTO_RESPOSTA)
  SELECT '3F2A9C1D7B6E4A05', '001', '000101', 0, 1, CAST(:Y || '-05-12 09:14:00' AS TIMESTAMP),
    'Férias escolares com a família', '000101', 1, NULL, CAST(:Y || '-07-06' AS DATE),
    CAST(:Y || '-07-20' AS DATE), CODIGO, :Y, '06', 'Aprovado pelo Recursos Humanos'
    FROM FERIAS WHERE EMPRESA = '001' AND REGISTRO = '000101' AND ITEM = 3;

  INSERT INTO QXBWEBSOLICITACAOFERIAS (ID, EMPRESA, REGISTRO, DIASABONO, SITUACAO,
    TIMESTAMPSOLICITACAO, TEXTO_SOLICITACAO, REGISTRO_RESPONSAVEL, SITUACAO_RESPONSAVEL, HASH,
    GOZOINI, GOZOFIM, PERIODO_AQUISITIVO, PAGTOANO, PAGTOMES, TEXTO_RESPOSTA)
  SELECT '8C04E7B2A91D3F60', '001', '000104', 10, 0, CAST(:Y || '-03-02 16:40:00' AS TIMESTAMP),
    NULL, NULL, 0, NULL, CAST((:Y + 1) || '-01-05' AS DATE), CAST((:Y + 1) || '-01-24' AS DATE),
    CODIGO, :Y, '12', NULL
    FROM FERIAS WHERE EMPRESA = '001' AND REGISTRO = '000104' AND ITEM = 1;

  INSERT INTO QXBWEBSOLICITACAOLICPREM (ID, EMPRESA, REGISTRO, DIASABONO, SITUACAO,
    TIMESTAMPSOLICITACAO, TEXTO_SOLICITACAO, REGISTRO_RESPONSAVEL, SITUACAO_RESPONSAVEL, HASH,
    GOZOINI, GOZOFIM, PERIODO_AQUISITIVO, PAGTOANO, PAGTOMES, TEXTO_RESPOSTA)
  VALUES ('D51B0A8E6C2F7349', '001', '000104', 0, 0, CAST(:Y || '-03-02 16:45:00' AS TIMESTAMP),
    'Licença para acompanhar a reforma da casa', NULL, 0, NULL,
    CAST((:Y + 1) || '-02-02' AS DATE), CAST((:Y + 1) || '-03-18' AS DATE), 2, :Y + 1, '01',
    NULL);

  INSERT INTO QXBWEBSOLICITACAOLICPREM (ID, EMPRESA, REGISTRO, DIASABONO, SITUACAO,
    TIMESTAMPSOLICITACAO, TEXTO_SOLICITACAO, REGISTRO_RESPONSAVEL, SITUACAO_RESPONSAVEL, HASH,
    GOZOINI, GOZOFIM, PERIODO_AQUISITIVO, PAGTOANO, PAGTOMES, TEXTO_RESPOSTA)
  VALUES ('6E93F4C0B7A2185D', '001', '000101', 0, 1, CAST(:Y || '-02-10 11:05:00' AS TIMESTAMP),
    NULL, '000101', 1, NULL, CAST(:Y || '-04-20' AS DATE), CAST(:Y || '-05-19' AS DATE), 1, :Y,
    '04', 'Aprovado');
END^
SET TERM ; ^

COMMIT;
