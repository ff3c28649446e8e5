@echo off
setlocal
set "_MORU_PCT_="
set "OLD_EXE=%~1"
set "NEW_EXE=%~2"
set "OLD_INTERNAL=%~3"
set "NEW_INTERNAL=%~4"
set "EXTRACTED=%~5"
set "EXE_BAK=%~1.bak"
set "INTERNAL_BAK=%~3_bak"
set "STATE=%~dp1_update_swap.state"
set /a ATTEMPTS=0
set /a ATTEMPTS2=0
call :mark backup
if errorlevel 1 goto fail_early
if exist "%INTERNAL_BAK%\" rmdir /s /q "%INTERNAL_BAK%" >nul 2>&1
if exist "%INTERNAL_BAK%" goto fail_early

:retry
call :remove_exe_bak
call :exe_bak_attributes
if not defined BAK_ATTR copy /y /b "%OLD_EXE%" "%EXE_BAK%" >nul 2>&1
call :exe_bak_attributes
if defined BAK_ATTR if not "%BAK_ATTR:~0,1%"=="d" goto swap_internal
set /a ATTEMPTS+=1
if %ATTEMPTS% geq 30 goto fail_early
ping -n 2 127.0.0.1 >nul 2>&1
goto retry

:swap_internal
if not exist "%NEW_EXE%" goto rollback
call :mark swap
if errorlevel 1 goto rollback

:retry_rename_internal
if not exist "%INTERNAL_BAK%\" move /y "%OLD_INTERNAL%" "%INTERNAL_BAK%" >nul 2>&1
if exist "%INTERNAL_BAK%\" if not exist "%OLD_INTERNAL%\" goto move_internal
set /a ATTEMPTS2+=1
if %ATTEMPTS2% geq 30 goto rollback
ping -n 2 127.0.0.1 >nul 2>&1
goto retry_rename_internal

:move_internal
move /y "%NEW_INTERNAL%" "%OLD_INTERNAL%" >nul 2>&1
if exist "%OLD_INTERNAL%\moru_runtime.json" goto swap_exe
if exist "%OLD_INTERNAL%\" rmdir /s /q "%OLD_INTERNAL%" >nul 2>&1
set /a ATTEMPTS2+=1
if %ATTEMPTS2% geq 30 goto rollback
ping -n 2 127.0.0.1 >nul 2>&1
move /y "%INTERNAL_BAK%" "%OLD_INTERNAL%" >nul 2>&1
goto retry_rename_internal

:swap_exe
move /y "%NEW_EXE%" "%OLD_EXE%" >nul 2>&1
if exist "%OLD_EXE%" if not exist "%NEW_EXE%" goto swap_ok
goto rollback

:swap_ok
call :mark swapped
call :remove_exe_bak
rmdir /s /q "%INTERNAL_BAK%" >nul 2>&1
call :cleanup
start "" "%OLD_EXE%" >nul 2>&1
goto end

:rollback
call :mark rollback
if exist "%INTERNAL_BAK%\" if exist "%OLD_INTERNAL%\" rmdir /s /q "%OLD_INTERNAL%" >nul 2>&1
if exist "%INTERNAL_BAK%\" move /y "%INTERNAL_BAK%" "%OLD_INTERNAL%" >nul 2>&1
if not exist "%OLD_EXE%" move /y "%EXE_BAK%" "%OLD_EXE%" >nul 2>&1
call :remove_exe_bak
call :cleanup
start "" "%OLD_EXE%" >nul 2>&1
goto end

:fail_early
call :remove_exe_bak
call :cleanup
goto end

:mark
>"%STATE%.tmp" echo %~1
move /y "%STATE%.tmp" "%STATE%" >nul 2>&1
if exist "%STATE%.tmp" exit /b 1
if not exist "%STATE%" exit /b 1
exit /b 0

:exe_bak_attributes
set "BAK_ATTR="
for %%F in ("%EXE_BAK%") do set "BAK_ATTR=%%~aF"
exit /b 0

:remove_exe_bak
call :exe_bak_attributes
if defined BAK_ATTR if not "%BAK_ATTR:~0,1%"=="d" del /f /q "%EXE_BAK%" >nul 2>&1
exit /b 0

:cleanup
rmdir /s /q "%EXTRACTED%" >nul 2>&1
del /f /q "%STATE%.tmp" "%STATE%" >nul 2>&1
exit /b 0

:end
(goto) 2>nul & del /f /q "%~f0" >nul 2>&1
