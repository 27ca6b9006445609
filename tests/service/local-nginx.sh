# Sourced by deploy-files.sh and bench/nginx.sh: deploy/nginx.conf made runnable by anyone on
# this machine. local_nginx REPO FOLDER [SERVER-PORT HTTPS-PORT HTTP-PORT] writes a self-signed
# certificate for news.example.org, the site with every path nginx writes below FOLDER (and,
# given ports, the server's and nginx's ports in place of 8077, 443 and 80), and a main
# configuration FOLDER/nginx.conf that includes it. Run: nginx -p FOLDER -c FOLDER/nginx.conf.
local_nginx() {
  local repo="$1" dir="$2" server_port="${3:-8077}" https_port="${4:-443}" http_port="${5:-80}"
  mkdir -p "$dir/www"
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=news.example.org" \
    -keyout "$dir/privkey.pem" -out "$dir/fullchain.pem" >/dev/null 2>&1 || return 1
  sed -e "s|/etc/ssl/quorvel/|$dir/|g" -e "s|/var/cache/nginx/quorvel|$dir/cache|g" \
      -e "s|root /var/www/html|root $dir/www|" -e "s|127\.0\.0\.1:8077|127.0.0.1:$server_port|" \
      -e "s|listen 443 |listen $https_port |; s|listen \[::\]:443 |listen [::1]:$https_port |" \
      -e "s|listen 80;|listen $http_port;|; s|listen \[::\]:80;|listen [::1]:$http_port;|" \
      "$repo/deploy/nginx.conf" >"$dir/site.conf"
  cat >"$dir/nginx.conf" <<CONF
pid $dir/nginx.pid;
error_log $dir/error.log;
worker_processes 1;
events { worker_connections 4096; }
http {
    include /etc/nginx/mime.types;
    access_log $dir/access.log;
    client_body_temp_path $dir/client_body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    include $dir/site.conf;
}
CONF
}
