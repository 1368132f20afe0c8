-- Neovim (Debian's 0.7) headless, with contrib/neovim/lua/quenfold.lua:
-- an error shows as a diagnostic on its line, hover gives a macro's value,
-- go to definition moves the cursor to its @DEFINE, completion lists a macro.
-- Run as: QUENFOLD_LSP=... WORK=dir REPO=repo nvim --headless --clean -u neovim.lua
local repo, work = os.getenv('REPO'), os.getenv('WORK')
local failures = {}
local function check(ok, what)
  io.stderr:write((ok and 'ok   ' or 'FAIL ') .. what .. '\n')
  if not ok then table.insert(failures, what) end
end

package.path = repo .. '/contrib/neovim/lua/?.lua;' .. package.path
local quenfold = require('quenfold')
quenfold.setup({ cmd = { os.getenv('QUENFOLD_LSP') }, settings = { defines = { 'who=Neovim' }, debounce = 0 } })

vim.cmd('cd ' .. work)
vim.cmd('edit ' .. work .. '/page.qf')
vim.bo.filetype = 'quenfold'
local client_id = quenfold.attach(0)
check(client_id ~= nil, 'the client started')
check(vim.wait(10000, function() return #vim.diagnostic.get(0) > 0 end, 20), 'diagnostics arrived')
local d = vim.diagnostic.get(0)[1] or {}
-- "süß " is 4 UTF-16 units, 6 bytes: Neovim keeps byte columns.
check(d.lnum == 3 and d.col == 6, 'the error is on line 4, byte 6 (got ' .. tostring(d.lnum) .. ':' .. tostring(d.col) .. ')')
check(d.message == 'Macro undefined_one not defined', 'its message: ' .. tostring(d.message))

local function request(method, line, character)
  local params = { textDocument = vim.lsp.util.make_text_document_params(), position = { line = line, character = character } }
  local results = vim.lsp.buf_request_sync(0, method, params, 5000) or {}
  local r = results[client_id]
  return r and r.result
end

local hover = request('textDocument/hover', 2, 8)
local value = hover and hover.contents and hover.contents.value or ''
check(value:find('Hello, $(who)!', 1, true) ~= nil, 'hover shows the value of greeting')

local locations = request('textDocument/definition', 2, 8)
check(type(locations) == 'table' and #locations == 1, 'one definition')
if type(locations) == 'table' and locations[1] then
  vim.api.nvim_win_set_cursor(0, { 3, 8 })
  vim.lsp.util.jump_to_location(locations[1], 'utf-16')
  local cursor = vim.api.nvim_win_get_cursor(0)
  check(cursor[1] == 1 and cursor[2] == 8, 'definition jumps to the @DEFINE (cursor at ' .. cursor[1] .. ':' .. cursor[2] .. ')')
end

local completion = request('textDocument/completion', 4, 2)
local labels = {}
for _, item in ipairs(completion and (completion.items or completion) or {}) do labels[item.label] = true end
check(labels['greeting'] == true, 'completion lists the macro greeting')
check(labels['who'] == true, 'completion lists who, given with -D')

vim.lsp.stop_client(client_id)
vim.wait(3000, function() return vim.lsp.client_is_stopped(client_id) end, 20)
if #failures > 0 then vim.cmd('cquit 1') else vim.cmd('qall!') end
