/* The approval e-mails: each company sends through the municipal mail relay, which takes mail
   from the portal's server without authentication, so no password is kept here. The managers are
   the workers that the subdivisions name (01-cadastros.sql), each with an e-mail address in
   02-trabalhadores.sql; the Almoxarifado Central names none, so its workers' requests go out
   without an approval mail. */

UPDATE EMPRESA SET QXBWEB_EMAIL = 'portal.rh@santaaurora.example', QXBWEB_EMAIL_USASSL = 'S',
  QXBWEB_EMAIL_SMTP = 'smtp.santaaurora.example', QXBWEB_EMAIL_SMTP_PORTA = 587,
  QXBWEB_EMAIL_AUTENTICAVEL = 'N'
WHERE CODIGO = '001';
UPDATE EMPRESA SET QXBWEB_EMAIL = 'previdencia@santaaurora.example', QXBWEB_EMAIL_USASSL = 'S',
  QXBWEB_EMAIL_SMTP = 'smtp.santaaurora.example', QXBWEB_EMAIL_SMTP_PORTA = 587,
  QXBWEB_EMAIL_AUTENTICAVEL = 'N'
WHERE CODIGO = '002';

/* The product's own user, named by the rows this module writes to QXBLOG. */
INSERT INTO USUARIOS (CODIGO, LOGIN, NOME) VALUES (2, 'QXB', 'Portal do Servidor');

/* The approval pages live at this address; the links of the mails begin with http:// + it. */
UPDATE QXBWEBPARAMS SET KEYVALUE = '127.0.0.1:8080' WHERE ID = 21;

COMMIT;
