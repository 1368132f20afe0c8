-- quenfold-lsp in Neovim (0.7 and later, with no plugin): starts the server
-- for buffers of filetype quenfold, one client for the whole session.
--
--   require('quenfold').setup({
--     cmd = { 'quenfold-lsp' },                -- the default
--     settings = { defines = { 'who=world' },  -- as -D
--                  includeDirectory = './lib',  -- as -i
--                  options = '' },              -- the options variable
--   })
--
-- Files ending in .qf get the filetype from contrib/vim/ftdetect (or add
-- `vim.filetype.add({ extension = { qf = 'quenfold' } })` on 0.8 and later).
local M = {}

local config = { cmd = { 'quenfold-lsp' }, settings = {} }
local client_id

-- The workspace of a file: the nearest directory above it with .git, else
-- the working directory.
local function root_of(file)
  local dir = vim.fn.fnamemodify(file, ':p:h')
  local found = vim.fn.finddir('.git', dir .. ';')
  if found ~= '' then return vim.fn.fnamemodify(found, ':p:h:h') end
  return vim.fn.getcwd()
end

function M.attach(bufnr)
  bufnr = bufnr or vim.api.nvim_get_current_buf()
  if client_id == nil or vim.lsp.client_is_stopped(client_id) then
    if vim.fn.executable(config.cmd[1]) == 0 then
      vim.notify('quenfold: the language server was not found: no program ' .. config.cmd[1] ..
        '. Install quenfold-lsp, or give its path as cmd in require("quenfold").setup().', vim.log.levels.ERROR)
      return nil
    end
    client_id = vim.lsp.start_client({
      name = 'quenfold',
      cmd = config.cmd,
      root_dir = root_of(vim.api.nvim_buf_get_name(bufnr)),
      init_options = config.settings,
      settings = { quenfold = config.settings },
    })
  end
  if client_id then vim.lsp.buf_attach_client(bufnr, client_id) end
  return client_id
end

function M.setup(options)
  config = vim.tbl_deep_extend('force', config, options or {})
  vim.api.nvim_create_autocmd('FileType', {
    pattern = 'quenfold',
    callback = function(args) M.attach(args.buf) end,
  })
end

return M
