# Sourced by create-db.sh and update-db.sh: the isql client, SQL quoting, and the user and password
# of a connection, set in ISC_USER and ISC_PASSWORD so that no password is on a command line.
#
#   connect_as SCRIPT NAME USER MODULE_USER SERVER DATABASE
#
# Over TCP (SERVER not empty) the password is QXB_DB_PASSWORD_<NAME> when USER is the module user
# of NAME and that variable is set, else ISC_PASSWORD; `target` becomes SERVER:DATABASE and
# `password_source` the variable the password came from. Without a server the embedded engine
# opens the file DATABASE and trusts the user name: no password is passed, and `target` is
# DATABASE. It exits 1, naming the variables, when a password is needed and none is set.

isql=$(command -v isql-fb || command -v isql || true)

# Single quotes inside a SQL string literal are doubled.
sql_quote() {
  printf "'%s'" "$(printf '%s' "$1" | sed "s/'/''/g")"
}

connect_as() {
  _script=$1 _name=$2 _user=$3 _module_user=$4 _server=$5 _database=$6
  [ -n "$isql" ] || { echo "$_script: isql-fb not found (package firebird3.0-utils)" >&2; exit 1; }
  password_source=""
  if [ -n "$_server" ]; then
    target="$_server:$_database"
    _variable=QXB_DB_PASSWORD_$(printf '%s' "$_name" | tr '[:lower:]' '[:upper:]')
    _password=""
    if [ "$_user" = "$_module_user" ]; then _password=$(printenv "$_variable" || true); fi
    if [ -n "$_password" ]; then
      password_source=$_variable
    else
      _password=${ISC_PASSWORD:-}
      password_source=ISC_PASSWORD
    fi
    [ -n "$_password" ] || {
      echo "$_script: no password for $_user on $_server ($_variable or ISC_PASSWORD)" >&2
      exit 1
    }
    ISC_PASSWORD=$_password
    export ISC_PASSWORD
    unset _password
  else
    target=$_database
    unset ISC_PASSWORD
  fi
  ISC_USER=$_user
  export ISC_USER
}
