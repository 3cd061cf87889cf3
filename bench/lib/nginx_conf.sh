# Sourced by the load scripts. nginx_conf DIR DAEMON SERVERS writes DIR/nginx.conf: an nginx that
# keeps every file in DIR (its error log is DIR/nginx-error.log), runs as the current user, logs
# no requests, keeps connections alive for as long as the load lasts, runs $nginx_workers workers
# (see cpu_pinning.sh) and serves the server blocks SERVERS. DAEMON is "on" or "off".
nginx_conf() {
  local dir="$1" daemon="$2" servers="$3" user_line=""
  if [ "$(id -u)" -eq 0 ]; then user_line="user $(id -un) $(id -gn);"; fi
  cat >"$dir/nginx.conf" <<CONF
$user_line
daemon $daemon;
worker_processes $nginx_workers;
pid $dir/nginx.pid;
error_log $dir/nginx-error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/client_body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  keepalive_requests 1000000;
$servers
}
CONF
}
