#!/usr/bin/env bash
# One NNTP session for greeting checks: greets with 200 and answers QUIT.
# socat runs one copy per connection with the socket on stdin and stdout.
printf '200 e2e.trevalo.test NNTP service ready - posting allowed\r\n'
while IFS= read -r -t 60 line; do
  line=${line%$'\r'}
  case ${line,,} in
    quit*) printf '205 closing connection\r\n'; exit 0 ;;
    *)     printf '500 command not recognized\r\n' ;;
  esac
done
