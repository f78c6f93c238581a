#!/usr/bin/env bash
# One Telnet-like session: a banner and a login prompt, then it waits for EOT
# (what a client sends to hang up) or the end of the connection. The prompt
# ends with CR LF because line-oriented clients only ever see whole lines.
printf '\r\ne2e.trevalo.test telnet service\r\n\r\nlogin: \r\n'
IFS= read -r -t 60 -d $'\004' _
exit 0
