" Vim compiler file
" Compiler:    quenfold-check (warns about the traps in quenfold scripts)
" Use:         :compiler quenfold-check, then :make [options]; its warnings go
"              to the quickfix list, with their columns.

if exists("current_compiler")
  finish
endif
let current_compiler = "quenfold-check"

if exists(":CompilerSet") != 2
  command -nargs=* CompilerSet setlocal <args>
endif

let s:cpo_save = &cpo
set cpo&vim

" quenfold-check takes the file's path as written; it follows the script's
" includes itself.
CompilerSet makeprg=quenfold-check\ $*\ %:S
" "FILE:LINE:COLUMN: warning: TEXT [NAME]" for each warning; "quenfold-check:
" MESSAGE" for a file it cannot read or a wrong option, then a usage line.
CompilerSet errorformat=%f:%l:%c:\ %tarning:\ %m,
                       \quenfold-check:\ %m,
                       \%-G%.%#

let &cpo = s:cpo_save
unlet s:cpo_save
