@echo off
setlocal
set "_MORU_PCT_="
set "OLD_EXE=%~1"
set "NEW_EXE=%~2"
set "OLD_INTERNAL=%~3"
set "NEW_INTERNAL=%~4"
set "EXTRACTED=%~5"
set "STAGED=%~6"
set "STAGED_NAME=%~nx6"
set "EXE_BAK=%~1.bak"
set "INTERNAL_BAK=%~3_bak"
set "STATE=%~dp1_update_swap.state"
set "PID_FILE=%~dp1_update_apply.pid"
set "SCRIPT_PID="
if exist "%PID_FILE%" for /f "usebackq delims=" %%P in ("%PID_FILE%") do set /a "SCRIPT_PID=%%P" >nul 2>&1
set "REPAIRING="
set /a ATTEMPTS=0
set /a ATTEMPTS2=0
if /i "%~7"=="repair" goto repair
call :mark backup
if errorlevel 1 goto fail_early
if exist "%INTERNAL_BAK%\" rmdir /s /q "%INTERNAL_BAK%" >nul 2>&1
if exist "%STAGED%\" rmdir /s /q "%STAGED%" >nul 2>&1
if exist "%INTERNAL_BAK%" goto fail_early
if exist "%STAGED%" goto fail_early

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

:retry_stage
if not exist "%STAGED%\" move /y "%NEW_INTERNAL%" "%STAGED%" >nul 2>&1
if exist "%STAGED%\" if not exist "%NEW_INTERNAL%\" goto check_stage
set /a ATTEMPTS2+=1
if %ATTEMPTS2% geq 30 goto rollback
ping -n 2 127.0.0.1 >nul 2>&1
goto retry_stage

:check_stage
if not exist "%STAGED%\moru_runtime.json" goto rollback
set /a ATTEMPTS2=0

:swap_exe
move /y "%NEW_EXE%" "%OLD_EXE%" >nul 2>&1
if exist "%OLD_EXE%" if not exist "%NEW_EXE%" goto runtime_in_start
set /a ATTEMPTS2+=1
if %ATTEMPTS2% geq 30 goto rollback
ping -n 2 127.0.0.1 >nul 2>&1
goto swap_exe

:runtime_in_start
set /a ATTEMPTS2=0

:runtime_in
if exist "%OLD_INTERNAL%\" if not exist "%INTERNAL_BAK%" move /y "%OLD_INTERNAL%" "%INTERNAL_BAK%" >nul 2>&1
if not exist "%OLD_INTERNAL%" move /y "%STAGED%" "%OLD_INTERNAL%" >nul 2>&1
if exist "%OLD_INTERNAL%\moru_runtime.json" if not exist "%STAGED%" goto swap_ok
set /a ATTEMPTS2+=1
if %ATTEMPTS2% geq 30 goto rollback
ping -n 2 127.0.0.1 >nul 2>&1
goto runtime_in

:swap_ok
call :mark swapped
call :remove_exe_bak
rmdir /s /q "%INTERNAL_BAK%" >nul 2>&1
call :cleanup
if defined REPAIRING set "_MORU_SWAP_NOTICE=finished"
set "_MORU_AFTER_SWAP=1"
start "" "%OLD_EXE%" >nul 2>&1
goto end

:rollback
call :mark rollback
if not exist "%INTERNAL_BAK%\" goto rollback_exe
if exist "%OLD_INTERNAL%\" if not exist "%STAGED%" move /y "%OLD_INTERNAL%" "%STAGED%" >nul 2>&1
if exist "%OLD_INTERNAL%\" rmdir /s /q "%OLD_INTERNAL%" >nul 2>&1
move /y "%INTERNAL_BAK%" "%OLD_INTERNAL%" >nul 2>&1

:rollback_exe
call :exe_bak_attributes
set "PUT_BACK="
if not exist "%NEW_EXE%" set "PUT_BACK=1"
if not exist "%OLD_EXE%" set "PUT_BACK=1"
if defined PUT_BACK if defined BAK_ATTR if not "%BAK_ATTR:~0,1%"=="d" move /y "%EXE_BAK%" "%OLD_EXE%" >nul 2>&1
call :remove_exe_bak
if exist "%STAGED%\" rmdir /s /q "%STAGED%" >nul 2>&1
call :cleanup
if defined REPAIRING set "_MORU_SWAP_NOTICE=rolled_back"
set "_MORU_AFTER_SWAP=1"
start "" "%OLD_EXE%" >nul 2>&1
goto end

:fail_early
call :remove_exe_bak
call :cleanup
goto end

:repair
set "REPAIRING=1"
set "STEP=%~9"
call :mark %STEP%
call :wait_for_program %~8
if "%STEP%"=="swapped" goto swap_ok
if "%STEP%"=="swap" if not exist "%NEW_EXE%" if exist "%OLD_EXE%" goto runtime_in_start
if not "%STEP%"=="backup" goto rollback
call :remove_exe_bak
if exist "%OLD_INTERNAL%\moru_runtime.json" rmdir /s /q "%INTERNAL_BAK%" >nul 2>&1
if exist "%STAGED%\" rmdir /s /q "%STAGED%" >nul 2>&1
call :cleanup
set "_MORU_SWAP_NOTICE=rolled_back"
set "_MORU_AFTER_SWAP=1"
start "" "%OLD_EXE%" >nul 2>&1
goto end

:wait_for_program
set /a ATTEMPTS=0

:wait_more
tasklist /fi "PID eq %~1" /nh 2>nul | find " %~1 " >nul 2>&1
if errorlevel 1 exit /b 0
set /a ATTEMPTS+=1
if %ATTEMPTS% geq 60 exit /b 0
ping -n 2 127.0.0.1 >nul 2>&1
goto wait_more

:mark
>"%STATE%.tmp" (echo(%~1& echo(%SCRIPT_PID%& echo(%STAGED_NAME%)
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
del /f /q "%STATE%.tmp" "%STATE%" "%PID_FILE%" >nul 2>&1
exit /b 0

:end
start "" /b cmd /d /c "ping -n 2 127.0.0.1 >nul 2>&1 & del /f /q %~nx0 >nul 2>&1"
